#pragma once
// Where every manual upload and every new watched folder of the window
// starts: files for a gallery (chosen in the chooser, or dropped), folders
// to watch (chosen, or dropped on the watched-folders section), drops on the
// source list, and the prompt that offers to resume uploading when files are
// queued or a folder is added while uploading is paused.
//
// The window is reached through UploadRoadsHost (window-modal choosers,
// alerts and the resume prompt); everything here is testable without it.
// The user name and the account's limits come from SignedInUploadAccount,
// kept from the sign-in: nothing here reads the store or waits for the
// service on the main thread.
//
// Main-thread object.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "presentation/ratings_prompt_calculator.h"
#include "presentation/source_actions/chosen_files.h"
#include "presentation/source_actions/drop_validation.h"
#include "presentation/source_actions/media_upload_workflow.h"
#include "presentation/source_actions/signed_in_upload_account.h"
#include "presentation/source_item.h"
#include "autoupload/auto_upload_manager.h"
#include "autoupload/folder_manager.h"
#include "presentation/app_events.h"
#include "autoupload/upload_scheduler.h"
#include "store/account/authenticated_user_manager.h"
#include "uploads/upload_analytics.h"
#include "uploads/upload_manager.h"

namespace tolvane {

class UploadRoadsHost {
public:
    virtual ~UploadRoadsHost() = default;
    virtual bool hasWindow() const = 0;
    // Window-modal; `chosen` gets the picked names, on the main thread,
    // maybe before the chooser has closed; never called on cancel.
    virtual void presentFileChooser(std::vector<std::string> extensions,
                                    std::function<void(ChosenFiles)> chosen) = 0;
    // Window-modal; one folder, or never called on cancel.
    virtual void presentFolderChooser(std::function<void(std::filesystem::path)> chosen) = 0;
    // A one-button alert; texts are localisation keys, except `detail`
    // when `detailIsText`.
    virtual void showAlert(const std::string& messageKey, const std::string& detail, bool detailIsText = false) = 0;
    // The resume prompt; `answer` gets true for its first button.
    virtual void askToResume(std::function<void(bool resume)> answer) = 0;
};

class UploadRoads : public std::enable_shared_from_this<UploadRoads> {
public:
    struct Services {
        std::shared_ptr<UploadManager> uploadManager;
        std::shared_ptr<AutoUploadManager> autoUploadManager;
        std::shared_ptr<FolderManager> folderManager;
        std::shared_ptr<UploadScheduler> uploadScheduler;
        std::shared_ptr<UploadLimitsManager> uploadLimitsManager;
        std::shared_ptr<AuthenticatedUserManager> userManager;
        std::shared_ptr<RatingsPromptCalculator> ratings;
        std::shared_ptr<DataManager> dataManager;
        std::shared_ptr<SignedInUploadAccount> account;
        std::shared_ptr<UploadAnalytics> analytics;  // none: nothing is sent
        // Whether uploading counts as paused; none: both managers hold a pause.
        std::function<bool()> uploadingPaused;
    };
    // The list's selected row, for uploads that name no gallery.
    using SelectionReader = std::function<std::optional<SourceItem>()>;
    // Mirrors dropped folders on the service inside a site folder.
    using FolderImporter = std::function<void(std::vector<std::filesystem::path> folders, FolderItem parent)>;

    static std::shared_ptr<UploadRoads> create(Services services, std::weak_ptr<UploadRoadsHost> host);

    void setSelectionReader(SelectionReader reader) { selection_ = std::move(reader); }
    void setFolderImporter(FolderImporter importer) { importFolders_ = std::move(importer); }

    // Files for a gallery: the given one, else the selected row when it is
    // a gallery. No files: the chooser. A gallery deleted on the service is
    // refused with an alert; no user name signs the user out.
    void uploadMedia(std::optional<GalleryItem> gallery, std::optional<std::vector<std::filesystem::path>> urls,
                     ScreenName location);
    // The handler of "MainWindowViewController.showUploadMediaChooser".
    void showUploadMediaChooser(const Notification& notification);
    void chooseWatchedFolder();
    // False (and an alert) when the folder manager refused it.
    bool addWatchedFolder(const AutoUploadFolderRef& folder);
    void showResumePrompt();
    // Both managers hold a pause.
    bool isUploadingPaused() const;
    // Carries out a planned drop (drop_validation.h).
    void performDrop(const DropAction& action);

    // The running workflow, if any (tests).
    const std::shared_ptr<MediaUploadWorkflow>& uploadWorkflow() const { return workflow_; }

private:
    UploadRoads(Services services, std::weak_ptr<UploadRoadsHost> host);
    // One slice of a choice; `queued` counts the choice's files so far.
    void queueChosenMedia(std::vector<FileMediaAssetRef> assets, const UploadDestinationWrapper& destination,
                          ScreenName location, std::function<void()> next, long long& queued);

    Services services_;
    std::weak_ptr<UploadRoadsHost> host_;
    SelectionReader selection_;
    FolderImporter importFolders_;
    std::shared_ptr<MediaUploadWorkflow> workflow_;
};

}  // namespace tolvane
