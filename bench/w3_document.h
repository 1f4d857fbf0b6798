// The w3 load workload (a loadbang, a `t b b` and n chained `+ 1` boxes),
// written as the shared workload generator writes it, for the benchmarks
// that load it (bench_load, bench_windows).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace kiv::bench {

// The document text with n chained boxes.
inline std::string w3_text(int n) {
    std::string s = "kiv v2;\r\n#N vpatcher 20 74 820 674;\r\n";
    s += "#P newex 10 10 56 196617 loadbang;\r\n#P newex 10 40 38 196617 t b b;\r\n";
    s += "#P message 10 130 68 196617 \\; kiv quit;\r\n";
    char line[128];
    for (int k = 0; k < n; ++k) {
        std::snprintf(line, sizeof line, "#P newex %d %d 26 196617 + 1;\r\n", 100 + (k / 200) * 120,
                      100 + (k % 200) * 25);
        s += line;
    }
    int total = n + 3;
    auto idx = [&](int creation) { return total - 1 - creation; };
    std::snprintf(line, sizeof line, "#P connect %d 0 %d 0;\r\n#P connect %d 0 %d 0;\r\n", idx(0),
                  idx(1), idx(1), idx(2));
    s += line;
    for (int k = 1; k < n; ++k) {
        std::snprintf(line, sizeof line, "#P connect %d 0 %d 0;\r\n", idx(2 + k), idx(3 + k));
        s += line;
    }
    s += "#P pop;\r\n";
    return s;
}

// A file holding the document with n boxes: the generator's own file in
// $KIV_WORKLOADS for 10,000 and 50,000 boxes when set, otherwise one
// written once into a temporary folder of this process.
inline std::string w3_path(int n) {
    std::string name = n == 10000   ? "w3_load_10k.pat"
                       : n == 50000 ? "w3_load_50k.pat"
                                    : "w3_load_" + std::to_string(n) + ".pat";
    const char* dir = std::getenv("KIV_WORKLOADS");
    if (dir && (n == 10000 || n == 50000)) return std::string(dir) + "/" + name;
    static std::string tmp = [] {
        char t[] = "/tmp/kiv-bench-w3-XXXXXX";
        return std::string(mkdtemp(t) ? t : "/tmp");
    }();
    std::string path = tmp + "/" + name;
    std::ifstream probe(path);
    if (!probe) std::ofstream(path, std::ios::binary) << w3_text(n);
    return path;
}

} // namespace kiv::bench
