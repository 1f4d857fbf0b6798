// Test support for the files subsystem: a folder tree made by the test in
// a fresh temporary folder, removed at the end, and the subsystem started
// on it.
#pragma once

#include "files/files_int.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <string>

namespace kiv::test {

class Tree {
  public:
    Tree();
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    // The root of the tree (canonical).
    const std::string& root() const { return root_; }
    std::string at(const std::string& rel) const { return root_ + "/" + rel; }
    // Makes a folder (and its parents) below the root.
    std::string dir(const std::string& rel) const;
    // Writes a file below the root (parents made), returns its path.
    std::string file(const std::string& rel, const std::string& bytes) const;
    // A symbolic link at rel pointing at target (absolute).
    std::string link(const std::string& rel, const std::string& target) const;

  private:
    std::string root_;
};

// Reads a whole file; "" when missing.
std::string slurp(const std::string& path);

// Starts the files subsystem with the program folder app (and the shared
// folder common, "" for none), with a capture of the console.
void start_files(const std::string& app, const std::string& common = "",
                 std::vector<std::string> extra = {});

} // namespace kiv::test
