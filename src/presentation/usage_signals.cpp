/*
 * Builds each Signal as a name and a parameter map and passes it to the client through the
 * two-argument send.
 */
#include "presentation/usage_signals.h"

namespace tolvane {

Analytics::Signal Analytics::Signal::resolveDuplicates(long long count,
                                                       UploadEntity::DuplicateUploadStrategy strategy) {
    using Strategy = UploadEntity::DuplicateUploadStrategy;
    // Any strategy other than these two is reported as "Unknown"; a count of 3 with allowDuplicate
    // gives Count "3" and Strategy "Allow Duplicate".
    const char* strategyText = strategy == Strategy::replaceOriginal  ? "Replace Original"
                               : strategy == Strategy::allowDuplicate ? "Allow Duplicate"
                                                                      : "Unknown";
    return {"Upload.ResolveDuplicates", {{"Count", std::to_string(count)}, {"Strategy", strategyText}}};
}

Analytics::Signal Analytics::Signal::appLaunched() { return {"App.Launched", {}}; }
Analytics::Signal Analytics::Signal::userLogout() { return {"User.Logout", {}}; }
Analytics::Signal Analytics::Signal::createGallery() { return {"Site.CreateGallery", {}}; }
Analytics::Signal Analytics::Signal::createFolder() { return {"Site.CreateFolder", {}}; }

void Analytics::send(const Signal& signal) const { send(signal.name, signal.parameters); }

void Analytics::send(const std::string& name, const std::map<std::string, std::string>& parameters) const {
    // With no client the signal is dropped without a word.
    if (client_) client_->send(name, parameters);
}

}  // namespace tolvane
