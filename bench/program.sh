# Sourced by the whole-program benchmarks: the program to time, as given on
# the benchmark's command line or else built for the purpose (Release, in
# build/bench). usage: program=$(bench_program "${1:-}" TARGET PATH-IN-BUILD)
bench_program () {
    if [ -n "$1" ]; then
        echo "$1"
        return
    fi
    ZENDREL_WITH_BENCH=1 scripts/deps >&2
    cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZENDREL_TESTS=OFF > /dev/null
    ninja -C build/bench "$2" > /dev/null
    echo "build/bench/$3"
}
