// Without a store that opens nothing can run: the application's stack stops
// the process in order, exit status 1, with a message that names the file
// and what SQLite said, instead of crashing later on a missing context.
// Each case runs the stack in a child process over a prepared data folder.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/identity/app_group.h"
#include "store/stack/data_manager.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

// Run only as the child of the tests below: opens the application's stack
// with stderr joined to the stdout the parent reads.
TEST(StoreOpenFailureChild, DISABLED_OpensTheSharedStack) {
    std::fflush(stderr);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    DataManager::shared();
    std::cout << "opened" << std::endl;
}

// The application group's container under `dataHome`, as the child will see it.
std::filesystem::path containerUnder(const std::filesystem::path& dataHome) {
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    auto directory = appGroupContainerDirectory();
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    return directory;
}

test::ChildResult openIn(const std::filesystem::path& dataHome) {
    return test::runTestInChild("StoreOpenFailureChild.DISABLED_OpensTheSharedStack",
                                {{"XDG_DATA_HOME", dataHome.string()}, {"TOLVANE_LOG_SINK", "file"}});
}

TEST(StoreOpenFailureTest, AStoreThatDoesNotOpenStopsWithTheFileAndTheSQLiteError) {
    struct Case {
        const char* name;
        void (*prepare)(const std::filesystem::path& storeFile);
        const char* sqliteSays;
    };
    const Case cases[] = {
        {"the store is a folder", [](const std::filesystem::path& file) { std::filesystem::create_directory(file); },
         "unable to open database file"},
        {"the store is a file of garbage",
         [](const std::filesystem::path& file) {
             std::ofstream(file, std::ios::binary) << std::string(8192, '\x5a') << "not a database";
         },
         "file is not a database"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        test::TempDir dataHome;
        const auto storeFile = containerUnder(dataHome.path()) / "Tolvane.sqlite";
        item.prepare(storeFile);

        const auto result = openIn(dataHome.path());
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_EQ(result.output.find("opened"), std::string::npos);
        EXPECT_NE(result.output.find("Cannot open the object store"), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(storeFile.string()), std::string::npos) << result.output;
        EXPECT_NE(result.output.find(item.sqliteSays), std::string::npos) << result.output;
    }
}

TEST(StoreOpenFailureTest, AContainerThatIsNotAFolderStopsNamingIt) {
    test::TempDir dataHome;
    const auto container = containerUnder(dataHome.path());
    std::filesystem::remove(container);
    std::ofstream(container) << "in the way";

    const auto result = openIn(dataHome.path());
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Cannot open the object store"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(container.string()), std::string::npos) << result.output;
}

TEST(StoreOpenFailureTest, AHealthyContainerOpens) {
    test::TempDir dataHome;
    const auto result = openIn(dataHome.path());
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("opened"), std::string::npos) << result.output;
}

}  // namespace
}  // namespace tolvane
