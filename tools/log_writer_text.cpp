// The text output: the logs' decompressed bytes, one after the other.
#include "tools/log_writer.h"

#include "tools/log_writer_int.h"

namespace zendrel_log
{
std::string write_text (const std::vector<named_log> &logs)
{
    std::string out;
    for (const named_log &log : logs)
        out.append (log.data.text.begin (), log.data.text.end ());
    return out;
}
} // namespace zendrel_log
