#pragma once
// The base of the entities keyed by the service's URI of a record (folders,
// galleries, the user). The uri is always the first property.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/stack/fetch_request.h"
#include "store/stack/managed_object.h"
#include "store/stack/tn_managed_object_context.h"

namespace tolvane {

class URIEntity : public ManagedObject {
public:
    static constexpr std::size_t uriProperty = 0;

    std::string uri() const { return text(uriProperty); }
    void setUri(const std::string& uri) { setText(uriProperty, uri); }

    // The first row of T whose uri is `uri`, as the context sees it (its own
    // unsaved objects included). Without one: a new unsaved row with that
    // uri when `create` is true, else nothing. A failed read is not
    // reported; with `create` it leads to a new row. Runs on the context's
    // executor.
    template <typename T>
    static std::shared_ptr<T> fetchOrCreate(const std::string& uri, bool create, TNManagedObjectContext& context) {
        try {
            FetchRequest request(T::entityDescription());
            request.whereText(uriProperty, uri);
            auto rows = context.fetch<T>(request);
            if (!rows.empty()) return rows.front();
        } catch (const std::exception&) {
            // As documented: a failed read behaves as "no row".
        }
        if (!create) return nullptr;
        auto row = context.insertNew<T>();
        row->setUri(uri);
        return row;
    }

    // For many uris at once (one read of the store, say for a page of
    // nodes): each uri's row as fetchOrCreate would find it, the first one
    // as the context sees it; a uri without one is absent. Unlike
    // fetchOrCreate a failed read throws StoreError, so a caller never
    // mistakes it for "no row" and inserts a second one. Runs on the
    // context's executor.
    template <typename T>
    static std::unordered_map<std::string, std::shared_ptr<T>> fetchByURIs(const std::vector<std::string>& uris,
                                                                          TNManagedObjectContext& context) {
        std::unordered_map<std::string, std::shared_ptr<T>> found;
        if (uris.empty()) return found;
        FetchRequest request(T::entityDescription());
        request.whereTextIn(uriProperty, uris);
        for (auto& row : context.fetch<T>(request)) {
            auto uri = row->uri();
            found.try_emplace(std::move(uri), std::move(row));  // the first one wins
        }
        return found;
    }
};

}  // namespace tolvane
