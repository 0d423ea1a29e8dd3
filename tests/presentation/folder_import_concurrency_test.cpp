// The folder import's listing runs on a background thread while the main
// thread goes on: an import dropped while its folder is being listed
// never reports, never creates, and never queues anything.
#include <fstream>
#include <future>

#include "presentation/node_creation/folder_import.h"
#include "node_creation_test_support.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;

class FolderImportConcurrencyTest : public test::SiteAccountTest {};

TEST_F(FolderImportConcurrencyTest, AnImportDroppedWhileListingEndsWithoutATrace) {
    test::TempDir local;
    const auto folder = local / "Late";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "a.jpg") << "image";

    SerialExecutor listing("FolderImportTestListing");
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    listing.async([opened] { opened.wait(); });  // holds the listing back

    bool finished = false, queued = false;
    int classified = 0;  // the listing's answer was acted on
    FolderImport::Services services;
    services.dataManager = dataManager;
    services.siteManager = site;
    services.fileType = [&](const std::filesystem::path&) {
        ++classified;
        return std::optional<FileType>(FileType::image);
    };
    services.queueUploads = [&](GalleryItem, std::vector<std::filesystem::path>) { queued = true; };
    services.listing = &listing;
    auto import = FolderImport::start(std::move(services), {folder}, rootFolder,
                                      [&](const FolderImportResult&) { finished = true; });
    import.reset();  // the window went, say
    gate.set_value();
    std::promise<void> drained;
    listing.async([&] { drained.set_value(); });
    ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
    // The listing posted its answer before `drained` ran: it lands now, if at all.
    mainQueue().runPending();
    EXPECT_EQ(classified, 0);
    EXPECT_FALSE(finished);
    EXPECT_FALSE(queued);
    EXPECT_TRUE(creations(rootUri).empty());
}

}  // namespace
}  // namespace tolvane
