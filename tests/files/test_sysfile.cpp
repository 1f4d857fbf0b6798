// System files: plain files, byte ranges, memory, text line endings, and
// temporary files.
#include "tests/files/tree.h"
#include "toolbox/memory.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kiv;
using kiv::test::Capture;
using kiv::test::Tree;

namespace {

// Checks the sysfile calls against real files, parts of files and memory blocks, along with text
// conversion, the message to an owner on closing, and temporary files. The fixture starts the file
// layer on an app folder, and the tests open files relative to it through app. Ranges, plain
// blocks and handles go through one shared check, since all three must behave alike. Several steps
// depend on the position or contents left by the step before, so their order matters.
class SysFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        t.dir("app");
        test::start_files(t.at("app"));
        app = path_getapppath();
    }
    // sysfile_read takes the wanted count in n and leaves the count it got there, so the buffer is
    // cut down to the bytes really read.
    std::string read(t_filehandle f, long n, short* err) {
        std::string buf(static_cast<size_t>(n), '\0');
        *err = sysfile_read(f, &n, buf.data());
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
    // The length comes from the handle's size, so the text needs no terminating zero.
    static std::string text(t_handle h) {
        return std::string(*h, static_cast<size_t>(tb::GetHandleSize(h)));
    }

    Capture cap;
    Tree t;
    t_path app = 0;
};

// The same checks for a range of a file and for memory: neither ever gives
// a byte outside its bounds.
void check_bounded(t_filehandle f, const char* label) {
    SCOPED_TRACE(label);
    long n = 4;
    char buf[32] = {};
    ASSERT_EQ(sysfile_read(f, &n, buf), 0);
    EXPECT_EQ(std::string(buf, 4), "4567");
    // Two bytes are left after the first four: a short read delivers them and reports the end of
    // file in the same call.
    n = 10;
    EXPECT_EQ(sysfile_read(f, &n, buf), KIV_ERR_EOF);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::string(buf, 2), "89");
    n = 1;
    EXPECT_EQ(sysfile_read(f, &n, buf), KIV_ERR_EOF);
    EXPECT_EQ(n, 0);
    long v = 0;
    EXPECT_EQ(sysfile_geteof(f, &v), 0);
    EXPECT_EQ(v, 6);
    EXPECT_EQ(sysfile_setpos(f, KIV_SEEK_END, -1), 0);
    EXPECT_EQ(sysfile_getpos(f, &v), 0);
    EXPECT_EQ(v, 5);
    n = 5;
    EXPECT_EQ(sysfile_read(f, &n, buf), KIV_ERR_EOF);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "9");
    // The read before it stopped at 6, so this would land on -1 and is refused, while a position
    // past the end is accepted and simply reads nothing.
    EXPECT_EQ(sysfile_setpos(f, KIV_SEEK_CURRENT, -7), KIV_ERR_POSITION);
    EXPECT_EQ(sysfile_setpos(f, KIV_SEEK_START, 100), 0);
    n = 1;
    EXPECT_EQ(sysfile_read(f, &n, buf), KIV_ERR_EOF);
    EXPECT_EQ(n, 0);
    n = 1;
    EXPECT_EQ(sysfile_write(f, &n, "x"), KIV_ERR_WRITEPERM);
    EXPECT_EQ(sysfile_seteof(f, 2), KIV_ERR_WRITEPERM);
    t_handle h = nullptr;
    // The position is still 100 here, yet all six bytes come back: the whole-file reads don't
    // start from the current position.
    ASSERT_EQ(sysfile_readtohandle(f, &h), 0);
    EXPECT_EQ(std::string(*h, static_cast<size_t>(tb::GetHandleSize(h))), "456789");
    tb::DisposeHandle(h);
    char* p = nullptr;
    ASSERT_EQ(sysfile_readtoptr(f, &p), 0);
    EXPECT_EQ(std::string(p, 6), "456789");
    sysmem_freeptr(p);
}

TEST_F(SysFiles, RangesAndMemoryNeverReadPastTheirEnd) {
    std::string path = t.file("app/data", "0123456789ABCDEF");
    // Bytes 4 to 9 of the file are "456789". The neighbours "3" and "A" would show up in the
    // results if a bound were off by one.
    t_filehandle r = files::sysfile_open_range(::open(path.c_str(), O_RDONLY), 4, 6);
    ASSERT_NE(r, nullptr);
    check_bounded(r, "range");
    EXPECT_EQ(sysfile_close(r), 0);

    char* block = sysmem_newptr(6);
    std::memcpy(block, "456789", 6);
    // The last argument is true for a plain pointer and false for the handle below.
    t_filehandle m = files::sysfile_open_memory(block, 6, true);
    check_bounded(m, "plain block");
    EXPECT_EQ(sysfile_close(m), 0); // frees the block (the sanitizers check)

    tb::Handle h = tb::NewHandle(6);
    std::memcpy(*h, "456789", 6);
    t_filehandle mh = files::sysfile_open_memory(h, 6, false);
    check_bounded(mh, "handle");
    EXPECT_EQ(sysfile_close(mh), 0);

    // A range longer than its file ends where the file does.
    t_filehandle longer = files::sysfile_open_range(::open(path.c_str(), O_RDONLY), 12, 100);
    short err = 0;
    // Only bytes 12 to 15 exist, so 4 of the 50 arrive, with the same end-of-file error as in a
    // range that fits.
    EXPECT_EQ(read(longer, 50, &err), "CDEF");
    EXPECT_EQ(err, KIV_ERR_EOF);
    sysfile_close(longer);
}

TEST_F(SysFiles, PlainFiles) {
    t.file("app/keep.txt", "kept");
    t_filehandle f = nullptr;
    ASSERT_EQ(path_createsysfile("keep.txt", app, files::fourcc("TEXT"), &f), 0);
    short err = 0;
    EXPECT_EQ(read(f, 10, &err), "kept") << "creating keeps an existing file";
    EXPECT_EQ(err, 0) << "a plain file's end is no error";
    long n = 3;
    // The read left the position at 4, so these bytes are added after "kept" and the length
    // becomes 7.
    ASSERT_EQ(sysfile_write(f, &n, "!!!"), 0);
    long eof = 0;
    sysfile_geteof(f, &eof);
    EXPECT_EQ(eof, 7);
    ASSERT_EQ(sysfile_seteof(f, 2), 0);
    ASSERT_EQ(sysfile_close(f), 0);
    EXPECT_EQ(test::slurp(t.at("app/keep.txt")), "ke");

    t.file("app/src", std::string(3000, 'z'));
    t_filehandle src = nullptr, dst = nullptr;
    ASSERT_EQ(path_opensysfile("src", app, &src, KIV_PERM_READ), 0);
    ASSERT_EQ(path_createsysfile("dst", app, 0, &dst), 0);
    // A count of 0 copies up to the end of the source.
    ASSERT_EQ(sysfile_spoolcopy(src, dst, 0), 0);
    sysfile_setpos(src, KIV_SEEK_START, 2990);
    // Ten bytes remain after position 2990, so a total of 3005 rather than 3010 proves that the
    // count limits the copy.
    ASSERT_EQ(sysfile_spoolcopy(src, dst, 5), 0);
    sysfile_close(src);
    sysfile_close(dst);
    EXPECT_EQ(test::slurp(t.at("app/dst")), std::string(3005, 'z'));

    EXPECT_EQ(path_opensysfile("missing", app, &f, KIV_PERM_READ), ENOENT);
    // f still held the handle closed earlier, so this shows that a failed open resets it.
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(path_opensysfile("", app, &f, KIV_PERM_READ), EISDIR) << "the folder itself";
    EXPECT_EQ(path_opensysfile("x", 3, &f, KIV_PERM_READ), -1) << "no collectives open";
}

TEST_F(SysFiles, TextLineEndings) {
    // One line end of each kind, CR LF, CR and LF, so a conversion has to recognise all three.
    t.file("app/mixed.txt", "one\r\ntwo\rthree\n");
    t_filehandle f = nullptr;
    ASSERT_EQ(path_opensysfile("mixed.txt", app, &f, KIV_PERM_READ), 0);
    // Starts empty and locked, so the read has to grow a locked handle and then put its lock back.
    tb::Handle h = tb::NewHandle(0);
    tb::HLock(h);
    ASSERT_EQ(sysfile_readtextfile(f, h, 0, KIV_EOL_LF), 0);
    EXPECT_EQ(text(h), "one\ntwo\nthree\n");
    EXPECT_EQ(tb::HGetState(h) & tb::kHandleLocked, tb::kHandleLocked) << "lock state restored";
    tb::HUnlock(h);

    t_filehandle out = nullptr;
    ASSERT_EQ(path_createsysfile("crlf.txt", app, 0, &out), 0);
    ASSERT_EQ(sysfile_writetextfile(out, h, KIV_EOL_CRLF), 0);
    sysfile_close(out);
    EXPECT_EQ(test::slurp(t.at("app/crlf.txt")), "one\r\ntwo\r\nthree\r\n");

    struct {
        long flags;
        const char* want;
    } endings[] = {{KIV_EOL_NATIVE, "one\r\ntwo\r\nthree\r\n"},
                   {KIV_EOL_CR, "one\rtwo\rthree\r"},
                   {KIV_EOL_CRLF, "one\r\ntwo\r\nthree\r\n"},
                   {KIV_EOL_LF, "one\ntwo\nthree\n"},
                   {0, "one\r\ntwo\rthree\n"}};
    for (const auto& e : endings) {
        // Rewinds so that each conversion starts from the file's original bytes; the handle's old
        // text is replaced, not extended.
        sysfile_setpos(f, KIV_SEEK_START, 0);
        ASSERT_EQ(sysfile_readtextfile(f, h, 0, e.flags), 0);
        EXPECT_EQ(text(h), e.want) << e.flags;
    }
    sysfile_setpos(f, KIV_SEEK_START, 0);
    // Six bytes are "one", CR, LF and "t"; both bytes of the line end count towards the limit.
    ASSERT_EQ(sysfile_readtextfile(f, h, 6, 0), 0);
    EXPECT_EQ(text(h), "one\r\nt") << "without conversion at most max bytes";
    sysfile_close(f);

    // A CR LF split between two 1024-byte pieces stays one line end.
    t.file("app/split.txt", std::string(1023, 'a') + "\r\nb");
    // The CR is byte 1024, the last of the first piece, and the LF opens the second. Converting
    // the pieces separately would give two line ends.
    ASSERT_EQ(path_opensysfile("split.txt", app, &f, KIV_PERM_READ), 0);
    ASSERT_EQ(sysfile_readtextfile(f, h, 0, KIV_EOL_LF), 0);
    EXPECT_EQ(text(h), std::string(1023, 'a') + "\nb");
    sysfile_close(f);
    tb::DisposeHandle(h);
}

// The object header comes first, so a pointer to the struct can also be used as a pointer to the
// object.
struct Owner {
    t_object ob;
    int closes;
};
void* owner_fclose(Owner* x) {
    // Counts instead of setting a flag, so that a second message for the same close would be
    // noticed.
    ++x->closes;
    return nullptr;
}

TEST_F(SysFiles, ClosingTellsTheOwner) {
    t_method_entry* cls = class_define({
        .name = "sysfile_test_owner",
        .size = sizeof(Owner),
        .methods = {{"fclose", as_method(owner_fclose), {A_DIRECT_ONLY}}},
        .flags = kClassPlain,
    });
    auto* x = static_cast<Owner*>(newobject(cls));
    x->closes = 0;
    t.file("app/f", "x");
    t_filehandle f = nullptr;
    ASSERT_EQ(path_opensysfile("f", app, &f, KIV_PERM_READ), 0);
    // The file refers to x from here on, so x is freed only after the file is closed.
    sysfile_setobject(f, x);
    sysfile_close(f);
    EXPECT_EQ(x->closes, 1);
    freeobject(&x->ob);
}

TEST_F(SysFiles, TemporaryFilesStayInThePrivateFolder) {
    const std::string& folder = files::temp_folder();
    ASSERT_FALSE(folder.empty());
    struct stat sb;
    ASSERT_EQ(stat(folder.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0700u);

    tb::Handle h = tb::NewHandle(3);
    std::memcpy(*h, "abc", 3);
    t_fsspec spec;
    ASSERT_EQ(handle2tempfile(&spec, files::fourcc("AIFF"), h, "loop.aif"), 0);
    // Only the extension of the given name is used; "loop" doesn't appear in the result.
    EXPECT_STREQ(spec.name, "mtf_1-tmp.aif");
    EXPECT_EQ(test::slurp(folder + "/mtf_1-tmp.aif"), "abc");
    ASSERT_EQ(handle2tempfile(&spec, files::fourcc("AIFF"), h, "again.aif"), 0);
    EXPECT_STREQ(spec.name, "mtf_2-tmp.aif") << "a file in use is never replaced";
    ASSERT_EQ(handle2tempfile(&spec, files::fourcc("PICT"), h, "x./../../escape"), 0);
    // The number is the first one free for the complete name. With no extension, "mtf_1-tmp" is
    // not taken yet, so counting starts again at 1.
    EXPECT_STREQ(spec.name, "mtf_1-tmp") << "an extension with separators is dropped";
    // A PICT file begins with a 512-byte header, so the handle's 3 bytes become a file of 515. The
    // same handle served all three calls and is still the caller's to dispose of.
    EXPECT_EQ(test::slurp(folder + "/mtf_1-tmp"), std::string(512, '\0') + "abc");
    char full[KIV_MAX_PATH_CHARS];
    ASSERT_EQ(file_getelaboratedname_from_fsspec(&spec, full), 0);
    EXPECT_EQ(std::string(full), folder + "/mtf_1-tmp");
    tb::DisposeHandle(h);

    // A copy, because folder is a reference to a string owned by the file layer, which the
    // shutdown may change.
    std::string kept = folder;
    files::shutdown();
    EXPECT_EQ(files::sys_kind(kept), 0) << "removed at shutdown";
    files::asyncfile_reopen();
}

} // namespace
