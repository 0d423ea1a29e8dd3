// The upload command as a person meets it: its help, what it says when the
// secret store or the sign-in is missing, the reasons of failed files, a
// refused token, each finished file once, retrying failed rows, and the
// product token in every request.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/media_bytes.h"
#include "support/server_process.h"
#include "support/temp_dir.h"
#include "core/files/md5_digest.h"
#include "core/string_helpers.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "uploads/upload_command_child.h"

namespace tolvane {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(UploadCommand, HelpNamesEveryOptionAndTheEnvironmentAndExitsZero) {
    test::StandinService standin;
    test::TempDir dir;
    test::UploadCommandSetup setup(standin, dir, "uploadhelp");
    std::string output;
    ASSERT_EQ(setup.run({"--help"}, &output), 0);
    for (const char* name : {"--store", "--user", "--gallery-uri", "--gallery-node-id", "--gallery-name",
                             "--assume-online", "--progress", "--retry-failed", "--store-token", "--help",
                             "TOLVANE_BUNDLE_INFO", "TN_API_CONSUMER_KEY", "TN_API_CONSUMER_SECRET",
                             "TOLVANE_LOG_LEVEL", "TOLVANE_LOG_SINK", "XDG_STATE_HOME", "DBUS_SESSION_BUS_ADDRESS",
                             "4 when another program", "5 when the store cannot be read or written"}) {
        EXPECT_NE(output.find(name), std::string::npos) << name << "\n" << output;
    }
    // A wrong command line still shows the usage, with the usage error.
    EXPECT_EQ(setup.run({"--no-such-option"}, &output), 2);
    EXPECT_NE(output.find("Usage:"), std::string::npos) << output;
}

TEST(UploadCommand, AnUnavailableSecretStoreIsReportedAsSuchNotAsNobodySignedIn) {
    test::StandinService standin;
    test::TempDir dir;
    test::UploadCommandSetup setup(standin, dir, "uploadnostore");
    setup.environment()["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-bus").string();
    const auto photo = dir / "a.jpg";
    std::ofstream(photo) << test::mediaBytes(photo, "a");
    std::string output;
    EXPECT_EQ(setup.run({"--store", (dir / "T.sqlite").string(), "--user", "ana", "--gallery-uri", "/api/v2/node/N1",
                         "--gallery-node-id", "N1", "--assume-online", photo.string()},
                        &output),
              2);
    EXPECT_NE(output.find("secret store"), std::string::npos) << output;
    EXPECT_EQ(output.find("nobody is signed in"), std::string::npos) << output;
    // The bus's own error (its address, the socket's failure) is for the
    // log: the person reads what is wrong and what to do.
    for (const char* raw : {"no-bus", "Could not connect", "org.freedesktop", "Secret Service is not available"}) {
        EXPECT_EQ(output.find(raw), std::string::npos) << raw << "\n" << output;
    }
}

// A session bus of the test's own, in its own folders, on which the Secret
// Service does not run: the bus starts one on the first call to its name,
// which keeps no sign-in (nothing of the person's own keyring is there).
class SessionWithoutKeyring {
public:
    explicit SessionWithoutKeyring(const std::filesystem::path& dir) {
        const auto daemon = test::installedProgram({"/usr/bin/dbus-daemon", "/bin/dbus-daemon"});
        if (!daemon) return;
        const auto home = dir / "bus-home";
        const auto runtime = dir / "bus-run";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        int ends[2];
        if (::pipe(ends) != 0) return;
        const bool started = bus_.start({*daemon, "--session", "--nofork", "--print-address=" + std::to_string(ends[1])},
                                        {{"HOME", home.string()},
                                         {"XDG_RUNTIME_DIR", runtime.string()},
                                         {"XDG_DATA_HOME", (home / "data").string()},
                                         {"XDG_CONFIG_HOME", (home / "config").string()},
                                         {"XDG_CACHE_HOME", (home / "cache").string()}},
                                        ends[1]);
        ::close(ends[1]);
        // The daemon writes its address once it accepts clients: a line read
        // from another process, not a wait for a timer.
        std::string line;
        char c = 0;
        while (started && ::read(ends[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(ends[0]);
        address_ = line;
    }
    const std::string& address() const { return address_; }

private:
    test::ServerProcess bus_;  // stopped (and its keyring with it) with this object
    std::string address_;
};

TEST(UploadCommand, AKeyringThatWasNotRunningIsSaidAsSuchNotAsNobodySignedIn) {
    test::StandinService standin;
    test::TempDir dir;
    SessionWithoutKeyring session(dir.path());
    if (session.address().empty()) GTEST_SKIP() << "no dbus-daemon to start a session bus with";
    test::UploadCommandSetup setup(standin, dir, "uploadnokeyring");
    setup.environment()["DBUS_SESSION_BUS_ADDRESS"] = session.address();
    const auto photo = dir / "a.jpg";
    std::ofstream(photo) << test::mediaBytes(photo, "a");
    std::string output;
    EXPECT_EQ(setup.run({"--store", (dir / "T.sqlite").string(), "--user", "ana", "--gallery-uri", "/api/v2/node/N1",
                         "--gallery-node-id", "N1", "--assume-online", photo.string()},
                        &output),
              2);
    EXPECT_EQ(output.find("nobody is signed in"), std::string::npos) << output;
    // Started by the bus, it answers with no sign-in; where the bus cannot
    // start one, it cannot be reached at all.
    const bool said = output.find("the keyring) that keeps the sign-in was not running, so the session bus started "
                                  "one for this run") != std::string::npos ||
                      output.find("the keyring) that keeps the sign-in could not be reached") != std::string::npos;
    EXPECT_TRUE(said) << output;
    for (const char* raw : {"org.freedesktop", "GDBus", "Secret Service"}) {
        EXPECT_EQ(output.find(raw), std::string::npos) << raw << "\n" << output;
    }
}

class UploadCommandRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TOLVANE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
        standin::duplicatesPresetsArea(standin.server())->addAlbum("N1");
        host = standin::uploadArea(standin.server());
    }

    std::filesystem::path photo(const std::string& name, const std::string& content) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << test::mediaBytes(path, content);
        return path;
    }

    int upload(std::vector<std::string> extra, std::string& output, const std::string& store = "T.sqlite") {
        std::vector<std::string> arguments{"--store", (dir / store).string(), "--user", "ana", "--gallery-uri",
                                           "/api/v2/node/N1", "--gallery-node-id", "N1", "--assume-online"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return setup.run(arguments, &output);
    }

    test::StandinService standin;
    test::TempDir dir;
    test::UploadCommandSetup setup{standin, dir, "uploadrun"};
    std::shared_ptr<standin::UploadArea> host;
};

TEST_F(UploadCommandRunTest, WithoutAStoredTokenNobodyIsSignedIn) {
    std::string output;
    EXPECT_EQ(upload({photo("a.jpg", "a").string()}, output), 2);
    EXPECT_NE(output.find("nobody is signed in"), std::string::npos) << output;
}

TEST_F(UploadCommandRunTest, RequestsNameTheProgramAndFailedFilesSayWhyAndRetryFailedSendsThemAgain) {
    ASSERT_TRUE(setup.storeToken());
    const auto good = photo("good.jpg", "good");
    const auto big = photo("big.jpg", "pretend it is big");
    host->script("big.jpg", standin::UploadScript::failWithCode(66));
    std::string output;
    EXPECT_EQ(upload({good.string(), big.string()}, output), 1);
    EXPECT_NE(output.find("finished\tgood.jpg\tsuccess"), std::string::npos) << output;
    EXPECT_NE(output.find("finished\tbig.jpg\terror\t" + localized("uploaderror_remote_too_large")), std::string::npos)
        << output;

    // Every request to the service names the program.
    for (const auto& request : standin.server().requests()) {
        EXPECT_FALSE(request.header("User-Agent").value_or("").empty()) << request.path;
    }
    const auto sent = host->lastReceived("good.jpg");
    ASSERT_TRUE(sent);
    std::string agent;
    std::string uploader;
    for (const auto& [name, value] : sent->headers) {
        if (asciiLowercased(name) == "user-agent") agent = value;
        if (asciiLowercased(name) == "x-tolv-uploader") uploader = value;
    }
    EXPECT_FALSE(agent.empty());
    EXPECT_EQ(uploader, agent);

    host->script("big.jpg", standin::UploadScript{});
    EXPECT_EQ(upload({"--retry-failed"}, output), 0);
    EXPECT_NE(output.find("retrying\tbig.jpg"), std::string::npos) << output;
    EXPECT_NE(output.find("finished\tbig.jpg\tsuccess"), std::string::npos) << output;
    EXPECT_EQ(output.find("good.jpg"), std::string::npos) << output;  // finished rows stay finished

    // The command ends without closing its connections: it copies the
    // store's log into the store file and empties it first.
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(dir / "T.sqlite-wal", error), 0u) << error.message();
    EXPECT_GT(std::filesystem::file_size(dir / "T.sqlite"), 4096u);
}

// The file grows while the command sends it (a copy that resumed while the
// file, far larger than the connection's buffers, was still being read out;
// the host stops reading partway): the body's end is withheld, the host
// keeps no part of the file, and the run says the file changed. Run again,
// with --retry-failed or as the same command, the whole file goes: one image
// at the service, the file as it is now.
class UploadCommandChangedFileTest : public UploadCommandRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UploadCommandChangedFileTest, AFileThatGrowsWhileItIsSentEndsAsOneWholeImageWhenSentAgain) {
    ASSERT_TRUE(setup.storeToken());
    const auto growing = photo("growing.jpg", std::string(20'000'000, 'g'));
    const auto firstSize = std::filesystem::file_size(growing);
    host->script("growing.jpg", standin::UploadScript::stallAfterBytes(1'000'000));
    const std::vector<std::string> arguments{"--store", (dir / "T.sqlite").string(), "--user", "ana",
                                             "--gallery-uri", "/api/v2/node/N1", "--gallery-node-id", "N1",
                                             "--assume-online", growing.string()};
    auto child = test::spawnUploadCommand(arguments, setup.environment(), dir / "first.log");
    ASSERT_GT(child.pid, 0);
    ASSERT_TRUE(host->waitForStalled(1, std::chrono::seconds(60)));
    std::ofstream(growing, std::ios::binary | std::ios::app) << std::string(20'000'000, 'h');
    host->script("growing.jpg", standin::UploadScript{});
    host->releaseStalled();
    EXPECT_EQ(test::waitForCommandWithin(child, std::chrono::seconds(120)), 1);
    std::string first;
    {
        std::ifstream log(dir / "first.log");
        first.assign(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(first.find("finished\tgrowing.jpg\terror\t" + localized("upload_file_changed_not_stored")), std::string::npos)
        << first;
    ASSERT_TRUE(host->images().empty()) << "the host stored the part that went, " << firstSize << " bytes\n" << first;

    std::string output;
    const bool sameCommand = GetParam();
    EXPECT_EQ(upload({sameCommand ? growing.string() : std::string("--retry-failed")}, output), 0) << output;
    EXPECT_NE(output.find("finished\tgrowing.jpg\tsuccess"), std::string::npos) << output;
    EXPECT_NE(output.find("success=1"), std::string::npos) << output;
    const auto images = host->images();
    ASSERT_EQ(images.size(), 1u) << "the whole file went up beside the part sent earlier\n" << output;
    EXPECT_EQ(images.front().md5, md5HexDigest(growing)) << "the service holds only part of the file";
    EXPECT_EQ(images.front().byteCount, std::filesystem::file_size(growing));
}

INSTANTIATE_TEST_SUITE_P(HowItIsSentAgain, UploadCommandChangedFileTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "TheSameCommand" : "RetryFailed";
                         });

TEST_F(UploadCommandRunTest, ADuplicateIsPrintedOnceAndARefusedTokenAsksToSignInAgain) {
    ASSERT_TRUE(setup.storeToken());
    const auto file = photo("twice.jpg", "twice");
    std::string output;
    ASSERT_EQ(upload({file.string()}, output), 0) << output;
    // Another store, the same gallery: the service has the file already.
    ASSERT_EQ(upload({file.string()}, output, "Other.sqlite"), 0);
    EXPECT_EQ(occurrences(output, "finished\ttwice.jpg"), 1u) << output;
    EXPECT_NE(output.find("finished\ttwice.jpg\tduplicate"), std::string::npos) << output;

    // The service forgets the token: the command says to sign in again.
    for (const auto& request : standin.server().requests()) {
        if (!request.oauthToken.empty()) standin.server().removeToken(request.oauthToken);
    }
    EXPECT_EQ(upload({photo("late.jpg", "late").string()}, output, "Third.sqlite"), 1);
    EXPECT_NE(output.find("sign in again"), std::string::npos) << output;
}

// The service refuses the stored sign-in: the run says to sign in again and
// keep the new token with --store-token. Doing just that and giving the same
// command again sends the refused files, each once, and the run succeeds; a
// third run sends nothing more.
TEST_F(UploadCommandRunTest, AfterARefusedSignInTheSameCommandWithANewTokenSendsTheRefusedFilesOnce) {
    const auto [token, secret] = standin.server().issueToken();
    ASSERT_EQ(setup.run({"--store-token"}, nullptr, token + " " + secret + "\n"), 0);
    standin.server().removeToken(token);  // signed out elsewhere, say
    const auto first = photo("first.jpg", "first");
    const auto second = photo("second.jpg", "second");
    const std::vector<std::string> files{first.string(), second.string()};
    std::string output;
    EXPECT_EQ(upload(files, output), 1);
    EXPECT_NE(output.find("sign in again and keep the new token with tolvane-upload --store-token"), std::string::npos)
        << output;
    ASSERT_TRUE(host->images().empty()) << output;

    ASSERT_TRUE(setup.storeToken());
    EXPECT_EQ(upload(files, output), 0) << output;
    EXPECT_NE(output.find("finished\tfirst.jpg\tsuccess"), std::string::npos) << output;
    EXPECT_NE(output.find("finished\tsecond.jpg\tsuccess"), std::string::npos) << output;
    const auto images = host->images();
    ASSERT_EQ(images.size(), 2u) << output;
    EXPECT_EQ(std::count_if(images.begin(), images.end(), [&](const auto& image) { return image.md5 == md5HexDigest(first); }), 1);
    EXPECT_EQ(std::count_if(images.begin(), images.end(), [&](const auto& image) { return image.md5 == md5HexDigest(second); }), 1);

    EXPECT_EQ(upload(files, output), 0) << output;
    EXPECT_NE(output.find("queued\t0"), std::string::npos) << output;
    EXPECT_EQ(output.find("retrying"), std::string::npos) << output;
    EXPECT_EQ(host->images().size(), 2u);
}

// A token kept for one account never signs another's uploads: the command
// refuses a --user other than the token's account, says whose it is, and
// leaves the token stored for the right name.
TEST_F(UploadCommandRunTest, AStoredSignInOfAnotherAccountIsRefusedAndKept) {
    const auto [token, secret] = standin.server().issueToken();
    std::string output;
    ASSERT_EQ(setup.run({"--store-token", "--user", "ana"}, &output, token + " " + secret + "\n"), 0) << output;
    const auto file = photo("mine.jpg", "mine");
    EXPECT_EQ(setup.run({"--store", (dir / "Bob.sqlite").string(), "--user", "bob", "--gallery-uri", "/api/v2/node/N1",
                         "--gallery-node-id", "N1", "--assume-online", file.string()},
                        &output),
              2);
    EXPECT_NE(output.find("the stored sign-in is the account ana's, not bob's"), std::string::npos) << output;
    EXPECT_EQ(output.find("finished"), std::string::npos) << output;
    EXPECT_FALSE(host->lastReceived("mine.jpg")) << "sent under another account's token";

    EXPECT_EQ(upload({file.string()}, output), 0) << output;  // as ana: the token is still stored
    EXPECT_NE(output.find("finished\tmine.jpg\tsuccess"), std::string::npos) << output;
}

}  // namespace
}  // namespace tolvane
