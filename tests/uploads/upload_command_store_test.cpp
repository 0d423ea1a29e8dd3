// The upload command and its store: a new store is the user's alone, a
// damaged one and a full disk end the run with a message and status 5 (not
// an abort, not a success), a file is reported finished only once its
// row is kept, and a duplicate choice a killed run left is carried out
// once.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "core/files/md5_digest.h"
#include "core/string_helpers.h"
#include "standin/routes_duplicates_presets.h"
#include "standin/routes_upload.h"
#include "store/entities/upload_album_entity.h"
#include "store/entities/upload_entity.h"
#include "store/entities/user_entity.h"
#include "store/stack/data_manager.h"
#include "support/media_bytes.h"
#include "uploads/upload_command_child.h"

namespace tolvane {
namespace {

unsigned modeOf(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFu;
}

std::vector<std::string> linesStartingWith(const std::string& text, const std::string& start) {
    std::vector<std::string> found;
    for (const auto line : splitText(text, '\n')) {
        if (line.starts_with(start)) found.push_back(std::string(line));
    }
    return found;
}

TEST(UploadCommandStore, ANewStoreIsTheUsersAloneInAFolderMadePrivate) {
    test::StandinService standin;
    test::TempDir dir;
    test::UploadCommandSetup setup(standin, dir, "uploadprivate");
    // No secret store: the run ends after it made the store.
    setup.environment()["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (dir / "no-bus").string();
    const auto store = dir / "new" / "deeper" / "T.sqlite";
    std::string output;
    EXPECT_EQ(setup.run({"--store", store.string(), "--user", "ana", "--gallery-uri", "/api/v2/node/N1",
                         "--gallery-node-id", "N1", "--assume-online"},
                        &output),
              2)
        << output;
    ASSERT_TRUE(std::filesystem::exists(store)) << output;
    EXPECT_EQ(modeOf(dir / "new"), 0700u);
    EXPECT_EQ(modeOf(dir / "new" / "deeper"), 0700u);
    for (const char* suffix : {"", "-wal", "-shm", ".lock"}) {
        const std::filesystem::path file = store.string() + suffix;
        if (std::filesystem::exists(file)) {
            EXPECT_EQ(modeOf(file), 0600u) << file;
        }
    }
}

class UploadCommandStoreRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("TOLVANE_TEST_KEYRING")) GTEST_SKIP() << "needs the test keyring (scripts/with-test-keyring.sh)";
        standin::duplicatesPresetsArea(standin.server())->addAlbum("N1");
        host = standin::uploadArea(standin.server());
        ASSERT_TRUE(setup.storeToken());
    }

    std::vector<std::string> photos(int count) {
        std::vector<std::string> paths;
        std::filesystem::create_directories(dir / "photos");
        for (int i = 0; i < count; ++i) {
            const auto path = dir / "photos" / ("p" + std::to_string(i) + ".jpg");
            std::ofstream(path, std::ios::binary)
                << test::mediaBytes(path, std::string(2000 + i, static_cast<char>('a' + i % 26)));
            paths.push_back(path.string());
        }
        return paths;
    }

    int upload(const std::vector<std::string>& files, std::string& output, std::uint64_t fileSizeLimit = 0) {
        std::vector<std::string> arguments{"--store", store.string(), "--user", "ana", "--gallery-uri",
                                           "/api/v2/node/N1", "--gallery-node-id", "N1", "--assume-online"};
        arguments.insert(arguments.end(), files.begin(), files.end());
        return setup.run(arguments, &output, {}, fileSizeLimit);
    }

    // Statuses of the rows the store keeps, by file name.
    std::map<std::string, int> storedStatuses() {
        std::map<std::string, int> statuses;
        auto stack = DataManager::open(store);
        auto context = stack->newPrivateContext("check");
        context->performAndWait([&] {
            FetchRequest request(UploadEntity::entityDescription());
            for (const auto& row : context->fetch<UploadEntity>(request)) {
                statuses[lastPathComponent(row->sourceFileURL().string())] = row->rawStatus();
            }
        });
        return statuses;
    }

    test::StandinService standin;
    test::TempDir dir;
    test::UploadCommandSetup setup{standin, dir, "uploadstore"};
    std::shared_ptr<standin::UploadArea> host;
    std::filesystem::path store = dir / "T.sqlite";
};

// Overwrites the first page of `table` with bytes no page starts with, as
// a bad sector or a torn write leaves it; the rest of the file stays sound.
void damageTable(const std::filesystem::path& store, const std::string& table) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size()) FROM sqlite_master "
                                     "WHERE type = 'table' AND name = ?",
                                 -1, &statement, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW) << table;
    const auto page = sqlite3_column_int64(statement, 0);
    const auto pageSize = sqlite3_column_int64(statement, 1);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    ASSERT_GT(page, 1);
    std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * pageSize);
    const std::string garbage(static_cast<std::size_t>(pageSize), '\xEE');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(file.good());
}

TEST_F(UploadCommandStoreRunTest, ADamagedStoreEndsTheRunWithAMessageAndStatusFiveNotAnAbort) {
    const auto files = photos(3);
    std::string output;
    ASSERT_EQ(upload(files, output), 0) << output;
    damageTable(store, UploadEntity::entityDescription().name());
    if (HasFatalFailure()) return;
    // Again with the same files and with --retry-failed: both read the rows.
    for (bool retry : {false, true}) {
        std::vector<std::string> arguments = files;
        if (retry) arguments.push_back("--retry-failed");
        EXPECT_EQ(upload(arguments, output), 5) << output;
        EXPECT_NE(output.find("tolvane-upload: the store " + store.string() + " cannot be read or written"),
                  std::string::npos)
            << output;
    }
}

// A store that cannot even be opened ends the run as the window ends it for
// the same file: status 5 and the store named, not a set-up error (2).
TEST_F(UploadCommandStoreRunTest, AStoreThatCannotBeOpenedEndsTheRunWithStatusFive) {
    struct Damage {
        const char* what;
        std::streamoff at;  // where the garbage starts
        std::size_t size;
    };
    for (const Damage& damage : {Damage{"no store's header at all", 0, 8192},
                                 Damage{"the schema's page after a sound header", 100, 3996}}) {
        const auto files = photos(1);
        std::string output;
        ASSERT_EQ(upload(files, output), 0) << output;
        std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(damage.at);
        const std::string garbage(damage.size, '\xEE');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        file.close();
        EXPECT_EQ(upload(files, output), 5) << damage.what << "\n" << output;
        EXPECT_NE(output.find("tolvane-upload: the store " + store.string() + " cannot be read or written"),
                  std::string::npos)
            << damage.what << "\n" << output;
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(store.string() + suffix);
    }
}

TEST_F(UploadCommandStoreRunTest, AFullDiskIsAnErrorAndOnlyFilesWhoseRowIsKeptAreReportedFinished) {
    // The store exists first (its tables), so the cap leaves room for the
    // queue and a few files, then every save fails as on a full disk.
    std::string output;
    ASSERT_EQ(upload({}, output), 0) << output;
    std::uint64_t largest = 32 * 1024;  // the shared-memory index SQLite sizes up front
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.is_regular_file()) largest = std::max<std::uint64_t>(largest, entry.file_size());
    }
    const auto files = photos(60);
    const int status = upload(files, output, largest + 96 * 1024);
    EXPECT_EQ(status, 5) << output;
    EXPECT_NE(output.find("error\tthe store " + store.string() + " cannot be written"), std::string::npos) << output;

    const auto stored = storedStatuses();
    const auto finished = linesStartingWith(output, "finished\t");
    for (const auto& line : finished) {
        const auto fields = splitText(line, '\t');
        ASSERT_GE(fields.size(), 3u) << line;
        const auto row = stored.find(std::string(fields[1]));
        ASSERT_NE(row, stored.end()) << "reported but not stored: " << line;
        EXPECT_EQ(row->second, fields[2] == "success" ? 4 : row->second) << "reported " << line << " but stored as "
                                                                         << row->second;
    }
    std::size_t storedSuccess = 0;
    for (const auto& [name, code] : stored) storedSuccess += code == 4;
    std::printf("full disk: %zu files reported finished, %zu stored as success, %zu received by the host\n",
                finished.size(), storedSuccess, host->received().size());
    EXPECT_LT(storedSuccess, files.size()) << "the cap never filled: the test proves nothing";
}

// A run killed with two rows under "Upload anyway" in flight: one whose
// file was never let go (it waited for its check), one whose file was.
// The command, sharing the window's manager, sends the first once as
// chosen; the second may have landed, so it waits out the late-copy window,
// sets the choice aside and finds the file a duplicate: no second copy.
TEST_F(UploadCommandStoreRunTest, AChoiceLeftInFlightIsCarriedOutOnlyWhenNoneOfItsFileWent) {
    const auto files = photos(2);
    for (const auto& file : files) {
        const auto name = lastPathComponent(file);
        standin::duplicatesPresetsArea(standin.server())
            ->addImage("N1", {md5HexDigest(file), name, "/api/v2/image/FIRST-" + name, std::nullopt});
    }
    std::string output;
    ASSERT_EQ(upload(files, output), 0) << output;
    {
        auto stack = DataManager::open(store);
        auto context = stack->newPrivateContext("killed run");
        context->performAndWait([&] {
            for (const auto& row : context->fetch<UploadEntity>(FetchRequest(UploadEntity::entityDescription()))) {
                EXPECT_EQ(row->rawStatus(), 7);
                row->setRawStatus(1);
                row->setRawDuplicateStrategy(static_cast<std::int16_t>(UploadEntity::DuplicateUploadStrategy::allowDuplicate));
                row->setRawDateFinished(0);
                if (lastPathComponent(row->sourceFileURL().string()) == "p1.jpg") {
                    row->setInFlightSince(std::chrono::system_clock::now());
                }
            }
            context->save();
        });
    }
    ASSERT_EQ(upload(files, output), 0) << output;
    EXPECT_NE(output.find("finished\tp0.jpg\tsuccess"), std::string::npos) << output;
    EXPECT_NE(output.find("waiting\tp1.jpg\t"), std::string::npos) << output;
    EXPECT_NE(output.find("finished\tp1.jpg\tduplicate"), std::string::npos) << output;
    EXPECT_EQ(output.find("waiting\tp0.jpg"), std::string::npos) << output;
    std::map<std::string, int> copies;
    for (const auto& received : host->received()) copies[received.md5] += received.complete ? 1 : 0;
    EXPECT_EQ(copies[md5HexDigest(files[0])], 1);
    EXPECT_EQ(copies[md5HexDigest(files[1])], 0);

    auto stack = DataManager::open(store);
    auto context = stack->newPrivateContext("check");
    context->performAndWait([&] {
        for (const auto& row : context->fetch<UploadEntity>(FetchRequest(UploadEntity::entityDescription()))) {
            if (lastPathComponent(row->sourceFileURL().string()) != "p1.jpg") continue;
            EXPECT_EQ(row->rawDuplicateStrategy(), 0);
            EXPECT_EQ(row->errorMessage(), localized("upload_choice_after_stop"));
        }
    });
}

// Two duplicates put back in the queue under "Upload anyway", as the
// window leaves them; the command is killed for real (SIGKILL) while their
// duplicate checks are out, so none of their files went, and run again: each
// is sent once, as chosen, without waiting for a late copy. Killed again
// after a third one's file was stored at the service (its reply not yet
// back), that one is held for its late copy, and its check tells that copy
// from the image it went beside: uploaded, still one copy.
TEST_F(UploadCommandStoreRunTest, AChoiceOutlivesAKillBeforeItsFileWentAndIsNeverCarriedOutTwice) {
    const auto files = photos(3);
    for (const auto& file : files) {
        const auto name = lastPathComponent(file);
        standin::duplicatesPresetsArea(standin.server())
            ->addImage("N1", {md5HexDigest(file), name, "/api/v2/image/FIRST-" + name, std::nullopt});
    }
    std::string output;
    ASSERT_EQ(upload(files, output), 0) << output;
    auto chooseUploadAnyway = [&](const std::set<std::string>& names) {
        auto stack = DataManager::open(store);
        auto context = stack->newPrivateContext("window");
        context->performAndWait([&] {
            for (const auto& row : context->fetch<UploadEntity>(FetchRequest(UploadEntity::entityDescription()))) {
                if (!names.contains(lastPathComponent(row->sourceFileURL().string()))) continue;
                EXPECT_EQ(row->rawStatus(), 7);
                row->setRawStatus(0);
                row->setRawDuplicateStrategy(
                    static_cast<std::int16_t>(UploadEntity::DuplicateUploadStrategy::allowDuplicate));
                row->setRawDateFinished(0);
            }
            context->save();
        });
    };
    auto killWhen = [&](const std::function<bool()>& moment) {
        auto child = test::spawnUploadCommand(
            {"--store", store.string(), "--user", "ana", "--gallery-uri", "/api/v2/node/N1", "--gallery-node-id", "N1",
             "--assume-online"},
            setup.environment(), dir / "killed.log");
        ASSERT_GT(child.pid, 0);
        EXPECT_TRUE(moment());
        ::kill(child.pid, SIGKILL);
        test::waitForCommand(child);
        standin.server().clearFaults();
        standin.server().releaseHeld();
        host->releaseStalled();
    };
    auto copiesOf = [&](const std::string& file) {
        int count = 0;
        for (const auto& received : host->received()) count += received.complete && received.md5 == md5HexDigest(file);
        return count;
    };

    chooseUploadAnyway({"p0.jpg", "p1.jpg"});
    standin.server().setFault("/api/v2/user/ana!imagesignature", standin::Fault::holdUntilReleased());
    killWhen([&] { return standin.server().waitForHeld(2, std::chrono::seconds(30)); });
    ASSERT_EQ(upload({}, output), 0) << output;
    for (const char* name : {"p0.jpg", "p1.jpg"}) {
        EXPECT_NE(output.find(std::string("finished\t") + name + "\tsuccess"), std::string::npos) << name << output;
        EXPECT_EQ(output.find(std::string("waiting\t") + name), std::string::npos) << name << output;
    }
    EXPECT_EQ(copiesOf(files[0]), 1);
    EXPECT_EQ(copiesOf(files[1]), 1);

    chooseUploadAnyway({"p2.jpg"});
    host->script("p2.jpg", standin::UploadScript::storeThenStall());
    killWhen([&] { return host->waitForStalled(1, std::chrono::milliseconds(30000)); });
    host->script("p2.jpg", standin::UploadScript());
    ASSERT_EQ(upload({}, output), 0) << output;
    EXPECT_NE(output.find("waiting\tp2.jpg\t"), std::string::npos) << output;
    EXPECT_NE(output.find("finished\tp2.jpg\tsuccess"), std::string::npos) << output;
    EXPECT_EQ(copiesOf(files[2]), 1);
}

// The account's row as the window's sign-in keeps it, in the store the
// command runs on. The command knows the account by its name alone: it
// never writes over the web address, the pictures or the sign-in mark,
// whether its token is taken or refused, and a refused run writes no
// account at all.
TEST_F(UploadCommandStoreRunTest, TheWindowsAccountRowIsLeftAsItIsAndARefusedRunWritesNoAccount) {
    struct Row {
        std::size_t count = 0;
        std::optional<std::string> webUri, bioImageURL, coverImageURL;
        bool authenticated = false;
    };
    auto read = [](const std::filesystem::path& file) {
        Row found;
        auto stack = DataManager::open(file);
        auto context = stack->newPrivateContext("check");
        context->performAndWait([&] {
            const auto rows = context->fetch<UserEntity>(FetchRequest(UserEntity::entityDescription()));
            found.count = rows.size();
            if (rows.empty()) return;
            found.webUri = rows.front()->webUri();
            found.bioImageURL = rows.front()->bioImageURL();
            found.coverImageURL = rows.front()->coverImageURL();
            found.authenticated = rows.front()->authenticated();
        });
        return found;
    };
    UserRecordValues signedIn;
    signedIn.uri = "/api/v2/user/ana";
    signedIn.username = "ana";
    signedIn.webUri = "https://ana.tolvane.localhost";
    signedIn.bioImageURL = "https://photos.tolvane.localhost/ana-bio.jpg";
    signedIn.coverImageURL = "https://photos.tolvane.localhost/ana-cover.jpg";
    {
        auto stack = DataManager::open(store);
        auto context = stack->newPrivateContext("window");
        context->performAndWait([&] {
            UserEntity::createOrUpdate(signedIn, *context)->setAuthenticated(true);
            context->save();
        });
    }
    auto expectKept = [&](const char* after) {
        const auto row = read(store);
        EXPECT_EQ(row.count, 1u) << after;
        EXPECT_EQ(row.webUri, signedIn.webUri) << after;
        EXPECT_EQ(row.bioImageURL, signedIn.bioImageURL) << after;
        EXPECT_EQ(row.coverImageURL, signedIn.coverImageURL) << after;
        EXPECT_TRUE(row.authenticated) << after;
    };

    std::string output;
    ASSERT_EQ(upload(photos(1), output), 0) << output;
    expectKept("a run whose token was taken");

    // A token kept for another account: refused, before the store is written.
    const auto [token, secret] = standin.server().issueToken();
    ASSERT_EQ(setup.run({"--store-token", "--user", "bo"}, nullptr, token + " " + secret + "\n"), 0);
    EXPECT_EQ(upload(photos(2), output), 2) << output;
    expectKept("a refused run");

    const auto fresh = dir / "Fresh.sqlite";
    EXPECT_EQ(setup.run({"--store", fresh.string(), "--user", "ana", "--gallery-uri", "/api/v2/node/N1",
                         "--gallery-node-id", "N1", "--assume-online"},
                        &output),
              2)
        << output;
    EXPECT_EQ(read(fresh).count, 0u) << "a refused run wrote an account";
}

}  // namespace
}  // namespace tolvane
