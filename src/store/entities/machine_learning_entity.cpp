/*
 * Finds or creates the analysis row of one image by its local identifier. fetch enters the context
 * itself and turns a failed read into no row. create runs inside the caller's entry into the
 * context, inserts a row marked not uploaded and saves at once. fetchOrCreate enters the context
 * once for each of the two steps.
 */
#include "store/entities/machine_learning_entity.h"

#include "core/logging/log_system.h"

namespace tolvane {

std::shared_ptr<MachineLearningEntity> MachineLearningEntity::fetch(const std::string& localIdentifier,
                                                                    TNManagedObjectContext& context) {
    return context.performAndWait([&]() -> std::shared_ptr<MachineLearningEntity> {
        try {
            FetchRequest request(entityDescription());
            request.whereText(Attribute::localIdentifier, localIdentifier);
            auto rows = context.fetch<MachineLearningEntity>(request);
            // Several rows with one identifier are not ruled out here; only the first one fetched
            // is returned.
            if (!rows.empty()) return rows.front();
        } catch (const std::exception&) {
            // A failed read counts as no row.
        }
        return nullptr;
    });
}

std::shared_ptr<MachineLearningEntity> MachineLearningEntity::create(std::int16_t assetVersion,
                                                                     const std::string& localIdentifier,
                                                                     TNManagedObjectContext& context) {
    auto row = context.insertNew<MachineLearningEntity>();
    row->setAssetVersion(assetVersion);
    row->setLocalIdentifier(localIdentifier);
    row->setIsUploaded(false);
    try {
        context.save();
    } catch (const std::exception& error) {
        TNLogger::shared().error(LogSystem::machineLearning, "failed to save newly created MachineLearningEntity");
        TNLogger::shared().error(LogSystem::machineLearning, "Store error: {}", error.what());
        return nullptr;
    }
    return row;
}

std::shared_ptr<MachineLearningEntity> MachineLearningEntity::fetchOrCreate(const std::string& localIdentifier,
                                                                            TNManagedObjectContext& context) {
    if (auto row = fetch(localIdentifier, context)) return row;
    // create does not enter the context itself, so it is wrapped here; a new row starts at asset
    // version 0, and a failed save returns nothing.
    return context.performAndWait([&] { return create(0, localIdentifier, context); });
}

}  // namespace tolvane
