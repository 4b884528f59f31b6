// The text output: the logs' decompressed bytes, one after the other, each
// under a line naming it when there are several; for a terminal, without
// the bytes that would drive it.
#include "tools/log_writer.h"

#include "tools/log_writer_int.h"

namespace zendrel_log
{
namespace
{
// A byte a terminal may take as a command (escape sequences, bells, cursor
// moves, and the 8-bit controls among the bytes past ASCII); tabs and line
// ends are text. The logger's text formats are ASCII.
bool control (unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c >= 0x7F;
}
} // namespace

std::string write_text (const std::vector<named_log> &logs, bool terminal)
{
    std::string out;
    const bool named = logs.size () > 1;
    for (const named_log &log : logs)
    {
        const bytes &text = log.data.text;
        const bool is_text = looks_like_text (text);
        if (named)
        {
            if (!out.empty () && out.back () != '\n')
                out += '\n';
            std::string name = log.name;
            for (char &c : name)
                c = control (static_cast<unsigned char> (c)) ? '?' : c;
            out += "==> " + name + " <==\n";
            if (terminal && !is_text)
            {
                out += "(" + std::to_string (text.size ()) +
                       " bytes of binary records, not shown on a terminal: give -o FILE, or --to csv)\n";
                continue;
            }
        }
        // One log alone that is not text is refused as a whole by the
        // caller, so that it never reaches a terminal either.
        if (!terminal || !is_text)
        {
            out.append (text.begin (), text.end ());
            continue;
        }
        for (const unsigned char c : text)
            out += control (c) ? '?' : static_cast<char> (c);
    }
    return out;
}
} // namespace zendrel_log
