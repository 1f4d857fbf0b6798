// The second instance's socket: the credential check, and one program
// instance listening while a second one forwards (in this process: the
// listening side is the same code a windowed run uses).
#include "app/app_int.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kiv::test {
namespace {

TEST(Instance, OnlyTheSameUserIsAllowed) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_TRUE(app::instance_peer_allowed(sv[0], ::getuid()));
    // The peer is this user; as seen by any other user it is refused.
    EXPECT_FALSE(app::instance_peer_allowed(sv[0], ::getuid() + 1));
    EXPECT_FALSE(app::instance_peer_allowed(sv[0], 0 == ::getuid() ? 1000 : 0));
    ::close(sv[0]);
    ::close(sv[1]);
    // Not a socket at all: refused.
    EXPECT_FALSE(app::instance_peer_allowed(-1, ::getuid()));
}

class InstanceFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char t[] = "/tmp/kiv-instance-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir = t;
        const char* old = std::getenv("XDG_RUNTIME_DIR");
        saved = old ? old : "";
        had = old != nullptr;
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        app::instance_stop();
        if (had) setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(dir);
    }
    // Connects and sends raw bytes, as another program would.
    static void send_raw(const std::string& path, const std::string& bytes) {
        int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        ::close(c);
    }
    std::string dir, saved;
    bool had = false;
    Capture cap;
};

TEST_F(InstanceFolder, ListensPrivatelyAndRefusesBadMessages) {
    EXPECT_EQ(app::instance_start(""), app::InstanceStart::listening);
    std::string path = app::instance_socket_path();
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second start while one listens forwards its document.
    cap.clear();
    EXPECT_EQ(app::instance_start("/no/such/folder/doc.pat"), app::InstanceStart::forwarded);
    app::instance_poll();
    EXPECT_TRUE(cap.has(err("/no/such/folder/doc.pat: error parsing path"))) << cap.text();
    struct Case {
        std::string bytes;
        std::string line;
    } cases[] = {
        {std::string(5000, 'a') + "\n", err("second instance: the message is longer than 4096 bytes; ignored")},
        {std::string("doc\x01.pat\n"), err("second instance: the message is not a document name; ignored")},
        {std::string("a\0b\n", 4), err("second instance: the message is not a document name; ignored")},
    };
    for (const Case& c : cases) {
        cap.clear();
        send_raw(path, c.bytes);
        for (int i = 0; i < 50 && cap.lines().empty(); ++i) {
            app::instance_poll();
            ::usleep(2000);
        }
        EXPECT_EQ(cap.text(), c.line + "\n");
    }
    // An empty message only brings the program forward.
    cap.clear();
    send_raw(path, "\n");
    app::instance_poll();
    EXPECT_TRUE(cap.lines().empty());
    app::instance_stop();
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket file goes with the program";
}

TEST_F(InstanceFolder, StaleSocketIsReplacedAndOpenFoldersRefused) {
    // A socket file nobody listens on (a program that crashed).
    std::string path = app::instance_socket_path();
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(s);
    EXPECT_EQ(app::instance_start(""), app::InstanceStart::listening);
    app::instance_stop();
    // A folder others may write to gets no socket.
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    EXPECT_EQ(app::instance_start(""), app::InstanceStart::alone);
    ::chmod(dir.c_str(), 0700);
}

} // namespace
} // namespace kiv::test
