/*
 * Builds real folders, files and symbolic links on disk for tests, and removes them when the tree
 * object goes. The constructor settles one canonical root; the other methods join relative paths
 * to it and change the disk, never the object. Writing a file makes its parent folders first, but
 * a link needs its parent folder to be there already.
 */
#include "tests/files/tree.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::test {

Tree::Tree() {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/kivtest-XXXXXX";
    char* d = mkdtemp(tmpl);
    EXPECT_NE(d, nullptr);
    root_ = files::sys_realpath(d);
}

Tree::~Tree() {
    files::sys_remove_tree(root_);
}

std::string Tree::dir(const std::string& rel) const {
    std::string p = root_;
    std::stringstream ss(rel);
    std::string part;
    while (std::getline(ss, part, '/')) {
        // Doubled or leading slashes give empty parts: "/a//b" makes root/a and then root/a/b.
        if (part.empty()) continue;
        p += "/" + part;
        // For a folder that is already there mkdir just fails, so calls can share parents.
        mkdir(p.c_str(), 0755);
    }
    return p;
}

std::string Tree::file(const std::string& rel, const std::string& bytes) const {
    size_t slash = rel.rfind('/');
    if (slash != std::string::npos) dir(rel.substr(0, slash));
    std::string p = at(rel);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
}

std::string Tree::link(const std::string& rel, const std::string& target) const {
    std::string p = at(rel);
    EXPECT_EQ(symlink(target.c_str(), p.c_str()), 0);
    return p;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void start_files(const std::string& app, const std::string& common,
                 std::vector<std::string> extra) {
    files::InitOptions o;
    o.app_folder = app;
    o.has_common_files = true;
    o.common_files = common;
    o.extra_search = std::move(extra);
    files::init(o);
}

} // namespace kiv::test
