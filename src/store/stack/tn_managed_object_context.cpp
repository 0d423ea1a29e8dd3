#include "store/stack/tn_managed_object_context.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <optional>

#include "core/logging/tn_logger.h"
#include "platform/main_queue.h"
#include "store/stack/persistent_store.h"
#include "store/stack/store_error.h"

namespace tolvane {

std::int64_t nextTemporaryKey() {
    static std::atomic<std::int64_t> next{-1};
    return next.fetch_sub(1, std::memory_order_relaxed);
}

namespace {
constexpr std::size_t kPruneInterval = 1024;

// A private context's executor cannot be joined from its own thread, which is
// where the last holder of a context often lets go of it (a queued block or
// merge held it). Such executors are handed here to be destroyed once their
// current task has returned.
SerialExecutor& executorReaper() {
    static auto* reaper = new SerialExecutor("store context reaper");
    return *reaper;
}

bool isIndexedText(const PropertyDescription& property) {
    return property.indexed && property.kind == PropertyKind::text;
}
}  // namespace

TNManagedObjectContext::TNManagedObjectContext(ConcurrencyType type, std::shared_ptr<PersistentStore> store,
                                               std::optional<std::string> name, SaveHandler onSave)
    : type_(type), store_(std::move(store)), name_(std::move(name)), onSave_(std::move(onSave)) {
    if (type_ == ConcurrencyType::mainQueue) {
        executor_ = &mainQueue();
    } else {
        ownExecutor_ = std::make_shared<SerialExecutor>("store context " + name_.value_or("(unnamed)"));
        executor_ = ownExecutor_.get();
    }
}

TNManagedObjectContext::~TNManagedObjectContext() {
    for (auto& [entity, objects] : pending_) {
        for (const auto& object : objects) object->pending_ = false;
    }
    if (ownExecutor_ && ownExecutor_->isCurrent()) {
        executorReaper().async([executor = std::move(ownExecutor_)]() mutable { executor.reset(); });
    }
}

void TNManagedObjectContext::requireQueue(const char* where) const {
    if (isOnQueue()) return;
    // A caller's mistake, but one the store survives: the work is refused
    // before it touches anything, and the caller hears of it as of any
    // other store failure.
    const auto message =
        std::string(where) + " called off the executor of store context " + name_.value_or("(unnamed)");
    TNLogger::shared().fault(DefaultLogs::global, "{}", message);
    throw StoreError(message);
}

void TNManagedObjectContext::perform(std::function<void()> work) {
    executor_->async([self = shared_from_this(), work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            TNLogger::shared().error(DefaultLogs::global, "A block of store context {} failed: {}",
                                     self->name_.value_or("(unnamed)"), error.what());
        }
    });
}

std::shared_ptr<ManagedObject> TNManagedObjectContext::registerRow(const EntityDescription& entity, std::int64_t key,
                                                                   std::vector<StoredValue> values) {
    auto object = entity.make();
    object->entity_ = &entity;
    object->id_ = ObjectID{&entity, key};
    object->context_ = weak_from_this();
    object->values_ = std::move(values);
    object->changed_.assign(entity.properties().size(), false);
    object->state_ = ManagedObject::State::saved;
    object->sequence_ = nextSequence_++;
    if (++registrationsSincePrune_ >= kPruneInterval) {
        registrationsSincePrune_ = 0;
        std::erase_if(registered_, [](const auto& entry) { return entry.second.expired(); });
    }
    registered_[object->id_] = object;
    return object;
}

void TNManagedObjectContext::noteMayHold(const EntityDescription& entity) {
    std::lock_guard guard(heldEntitiesMutex_);
    if (std::find(heldEntities_.begin(), heldEntities_.end(), &entity) == heldEntities_.end()) {
        heldEntities_.push_back(&entity);
    }
}

bool TNManagedObjectContext::mayBeAffectedBy(const std::vector<const EntityDescription*>& entities) const {
    if (hasMergeObservers_.load()) return true;
    std::lock_guard guard(heldEntitiesMutex_);
    for (const auto* entity : entities) {
        if (std::find(heldEntities_.begin(), heldEntities_.end(), entity) != heldEntities_.end()) return true;
    }
    return false;
}

std::shared_ptr<ManagedObject> TNManagedObjectContext::insertNewObject(const EntityDescription& entity) {
    requireQueue("insertNewObject");
    noteMayHold(entity);
    std::vector<StoredValue> values;
    values.reserve(entity.properties().size());
    for (std::size_t i = 0; i < entity.properties().size(); ++i) values.push_back(entity.defaultValue(i));
    auto object = registerRow(entity, nextTemporaryKey(), std::move(values));
    object->state_ = ManagedObject::State::inserted;
    makePending(*object);
    object->awakeFromInsert();
    return object;
}

void TNManagedObjectContext::makePending(ManagedObject& object) {
    if (object.pending_) return;
    object.pending_ = true;
    pending_[object.entity_].insert(object.shared_from_this());
    indexInsert(object);
}

void TNManagedObjectContext::dropPending(ManagedObject& object) {
    if (!object.pending_) return;
    indexErase(object);
    object.pending_ = false;
    std::fill(object.changed_.begin(), object.changed_.end(), false);
    auto found = pending_.find(object.entity_);
    if (found != pending_.end()) found->second.erase(object.shared_from_this());
}

void TNManagedObjectContext::indexInsert(ManagedObject& object) {
    const auto& properties = object.entity_->properties();
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (!isIndexedText(properties[i])) continue;
        if (const auto* text = std::get_if<std::string>(&object.values_[i])) {
            pendingIndex_[object.entity_][i].emplace(*text, &object);
        }
    }
}

void TNManagedObjectContext::indexErase(ManagedObject& object) {
    auto entity = pendingIndex_.find(object.entity_);
    if (entity == pendingIndex_.end()) return;
    for (auto& [property, index] : entity->second) {
        const auto* text = std::get_if<std::string>(&object.values_[property]);
        if (text == nullptr) continue;
        auto [first, last] = index.equal_range(*text);
        for (auto it = first; it != last; ++it) {
            if (it->second == &object) {
                index.erase(it);
                break;
            }
        }
    }
}

void TNManagedObjectContext::indexMove(ManagedObject& object, std::size_t property, const StoredValue& oldValue) {
    if (!object.pending_ || !isIndexedText(object.entity_->property(property))) return;
    auto& index = pendingIndex_[object.entity_][property];
    if (const auto* text = std::get_if<std::string>(&oldValue)) {
        auto [first, last] = index.equal_range(*text);
        for (auto it = first; it != last; ++it) {
            if (it->second == &object) {
                index.erase(it);
                break;
            }
        }
    }
    if (const auto* text = std::get_if<std::string>(&object.values_[property])) index.emplace(*text, &object);
}

void TNManagedObjectContext::markChanged(ManagedObject& object, std::size_t property, const StoredValue& oldValue) {
    // ManagedObject::setValue checked the executor before it changed the value.
    object.changed_[property] = true;
    if (!object.pending_) {
        makePending(object);  // indexes the new value
    } else {
        indexMove(object, property, oldValue);
    }
}

void TNManagedObjectContext::deleteObject(const std::shared_ptr<ManagedObject>& object) {
    requireQueue("deleteObject");
    if (!object || object->context_.lock().get() != this) return;
    deleteRecursively(object);
}

void TNManagedObjectContext::deleteRecursively(const std::shared_ptr<ManagedObject>& object) {
    if (object->isDeleted()) return;
    if (object->state_ == ManagedObject::State::inserted) {
        dropPending(*object);
        object->state_ = ManagedObject::State::gone;
        registered_.erase(object->id_);
    } else {
        makePending(*object);
        object->state_ = ManagedObject::State::deleted;
    }
    for (const auto& incoming : store_->model().incoming(*object->entity_)) {
        FetchRequest request(*incoming.source);
        request.whereRelated(incoming.property, object->id_);
        for (auto& source : execute(request)) {
            if (incoming.source->property(incoming.property).onTargetDeleted == DeleteRule::cascade) {
                deleteRecursively(source);
            } else {
                source->setValue(incoming.property, StoredValue{});
            }
        }
    }
}

std::vector<std::shared_ptr<ManagedObject>> TNManagedObjectContext::pendingCandidates(const FetchRequest& request) {
    std::vector<std::shared_ptr<ManagedObject>> candidates;
    const auto pending = pending_.find(request.entity);
    if (pending == pending_.end() || pending->second.empty()) return candidates;

    // A key condition on an indexed text property narrows the candidates to
    // the index's entries for its value (or values).
    const FetchCondition* key = nullptr;
    for (const auto& condition : request.conditions) {
        if (condition.op != FetchCondition::Op::equal && condition.op != FetchCondition::Op::isIn) continue;
        if (!isIndexedText(request.entity->property(condition.property))) continue;
        if (condition.op == FetchCondition::Op::equal && !std::holds_alternative<std::string>(condition.value)) continue;
        key = &condition;
        break;
    }
    if (key != nullptr) {
        const std::unordered_multimap<std::string, ManagedObject*>* index = nullptr;
        if (auto entity = pendingIndex_.find(request.entity); entity != pendingIndex_.end()) {
            if (auto found = entity->second.find(key->property); found != entity->second.end()) index = &found->second;
        }
        if (index != nullptr) {
            const auto collect = [&](const StoredValue& value) {
                const auto* text = std::get_if<std::string>(&value);
                if (text == nullptr) return;
                auto [first, last] = index->equal_range(*text);
                for (auto it = first; it != last; ++it) candidates.push_back(it->second->shared_from_this());
            };
            if (key->op == FetchCondition::Op::equal) {
                collect(key->value);
            } else {
                for (const auto& value : key->values) collect(value);
                // A value listed twice finds its objects twice.
                std::sort(candidates.begin(), candidates.end());
                candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
            }
        }
    } else {
        candidates.assign(pending->second.begin(), pending->second.end());
    }
    std::erase_if(candidates, [](const auto& object) { return object->isDeleted(); });
    std::sort(candidates.begin(), candidates.end(),
              [](const auto& a, const auto& b) { return a->sequence_ < b->sequence_; });
    return candidates;
}

std::vector<std::shared_ptr<ManagedObject>> TNManagedObjectContext::execute(const FetchRequest& request) {
    requireQueue("fetch");
    noteMayHold(*request.entity);
    if (request.limit > 0) return executeFirst(request);
    const auto pending = pending_.find(request.entity);
    const bool hasPending = pending != pending_.end() && !pending->second.empty();
    auto rows = store_->select(request, 0);

    std::vector<std::shared_ptr<ManagedObject>> results;
    std::unordered_set<const ManagedObject*> seen;
    for (auto& row : rows) {
        std::shared_ptr<ManagedObject> object;
        if (auto held = registered_.find(ObjectID{request.entity, row.key}); held != registered_.end()) {
            object = held->second.lock();
        }
        if (object) {
            if (object->isDeleted()) continue;
            if (object->pending_) {
                if (!allConditionsHold(request.conditions, object->values_)) continue;
            } else {
                object->values_ = std::move(row.values);
            }
        } else {
            object = registerRow(*request.entity, row.key, std::move(row.values));
        }
        if (hasPending) seen.insert(object.get());
        results.push_back(std::move(object));
    }
    if (hasPending) {
        for (auto& candidate : pendingCandidates(request)) {
            if (seen.contains(candidate.get())) continue;
            if (allConditionsHold(request.conditions, candidate->values_)) results.push_back(std::move(candidate));
        }
    }
    if (!request.sort.empty()) {
        std::stable_sort(results.begin(), results.end(), [&request](const auto& a, const auto& b) {
            for (const auto& descriptor : request.sort) {
                const auto& left = a->values_[descriptor.property];
                const auto& right = b->values_[descriptor.property];
                if (storedValueLess(left, right)) return descriptor.ascending;
                if (storedValueLess(right, left)) return !descriptor.ascending;
            }
            return false;
        });
    }
    return results;
}

namespace {
// Which of the objects are stored rows whose stored values meet the
// request's conditions: where such a row stands when a fetch reads it.
std::unordered_set<std::int64_t> storedKeysMeeting(PersistentStore& store, const FetchRequest& request,
                                                   const std::vector<std::shared_ptr<ManagedObject>>& objects) {
    std::vector<std::int64_t> keys;
    for (const auto& object : objects) {
        if (!object->isInserted() && !object->objectID().isTemporary()) keys.push_back(object->objectID().key);
    }
    const auto found = store.selectKeysAmong(request, keys);
    return {found.begin(), found.end()};
}
}  // namespace

// A fetch with a limit reads only the first rows: SQLite sorts the
// stored rows (over an index where one fits) and returns the first
// limit + pending ones, as unsaved changes here may hide up to that many of
// them. The unsaved objects that now match join them where an unlimited
// fetch would put them: a stored row whose stored values matched at its id
// among the stored rows, every other after all stored rows in the order it
// was registered. The same rows in the same order as sorting everything,
// at the cost of the rows returned plus the unsaved ones.
std::vector<std::shared_ptr<ManagedObject>> TNManagedObjectContext::executeFirst(const FetchRequest& request) {
    const auto pending = pending_.find(request.entity);
    const std::size_t pendingCount = pending == pending_.end() ? 0 : pending->second.size();
    const std::size_t wanted = request.limit > SIZE_MAX - pendingCount ? SIZE_MAX : request.limit + pendingCount;
    auto rows = store_->selectFirst(request, wanted);

    struct Entry {
        std::shared_ptr<ManagedObject> object;
        bool amongStored;     // stands among the stored rows, by id
        std::uint64_t order;  // the id among stored rows, else the registration order
    };
    std::vector<Entry> entries;
    entries.reserve(std::min(request.limit, rows.size()));
    std::size_t unchanged = 0;
    for (auto& row : rows) {
        if (unchanged == request.limit) break;  // later stored rows sort after these
        std::shared_ptr<ManagedObject> object;
        if (auto held = registered_.find(ObjectID{request.entity, row.key}); held != registered_.end()) {
            object = held->second.lock();
        }
        if (object) {
            if (object->pending_ || object->isDeleted()) continue;  // placed below by its unsaved values
            object->values_ = std::move(row.values);
        } else {
            object = registerRow(*request.entity, row.key, std::move(row.values));
        }
        ++unchanged;
        entries.push_back({std::move(object), true, static_cast<std::uint64_t>(row.key)});
    }
    if (pendingCount > 0) {
        auto candidates = pendingCandidates(request);
        std::erase_if(candidates,
                      [&request](const auto& object) { return !allConditionsHold(request.conditions, object->values_); });
        const auto stored = storedKeysMeeting(*store_, request, candidates);
        for (auto& candidate : candidates) {
            const bool amongStored = !candidate->isInserted() && stored.contains(candidate->id_.key);
            const auto order = amongStored ? static_cast<std::uint64_t>(candidate->id_.key) : candidate->sequence_;
            entries.push_back({std::move(candidate), amongStored, order});
        }
    }
    std::sort(entries.begin(), entries.end(), [&request](const Entry& a, const Entry& b) {
        for (const auto& descriptor : request.sort) {
            const auto& left = a.object->values_[descriptor.property];
            const auto& right = b.object->values_[descriptor.property];
            if (storedValueLess(left, right)) return descriptor.ascending;
            if (storedValueLess(right, left)) return !descriptor.ascending;
        }
        if (a.amongStored != b.amongStored) return a.amongStored;
        return a.order < b.order;
    });
    if (entries.size() > request.limit) entries.resize(request.limit);
    std::vector<std::shared_ptr<ManagedObject>> results;
    results.reserve(entries.size());
    for (auto& entry : entries) results.push_back(std::move(entry.object));
    return results;
}

std::vector<ObjectID> TNManagedObjectContext::fetchObjectIDs(const FetchRequest& request) {
    std::vector<ObjectID> ids;
    for (const auto& object : execute(request)) ids.push_back(object->id_);
    return ids;
}

std::vector<std::pair<std::int64_t, std::int64_t>> TNManagedObjectContext::tally(const EntityDescription& entity,
                                                                               const TallyKey& key,
                                                                               std::optional<std::int64_t> group) {
    requireQueue("tally");
    auto lines = store_->tally(key.table, group);
    const auto pending = pending_.find(&entity);
    if (pending == pending_.end() || pending->second.empty()) return lines;

    // The stored tally knows the stored rows; the unsaved objects here move
    // their rows between its lines: a stored row's stored values are taken
    // off (read by its id), an object's values now are added. What it costs
    // follows the unsaved objects, never the rows counted.
    std::map<std::int64_t, std::int64_t> rows(lines.begin(), lines.end());
    const auto groupOf = [&key](const std::vector<StoredValue>& values) {
        const auto* number = std::get_if<std::int64_t>(&values[key.groupProperty]);
        return number != nullptr ? *number : std::int64_t{0};
    };
    const auto valueOf = [&key](const std::vector<StoredValue>& values) -> std::optional<std::int64_t> {
        const auto* number = std::get_if<std::int64_t>(&values[key.valueProperty]);
        return number != nullptr ? std::optional<std::int64_t>(*number) : std::nullopt;
    };
    const auto move = [&](const std::vector<StoredValue>& values, std::int64_t by) {
        if (group && groupOf(values) != *group) return;
        if (const auto value = valueOf(values)) rows[*value] += by;
    };
    for (const auto& object : pending->second) {
        if (!object->isInserted() && !object->objectID().isTemporary()) {
            if (auto stored = store_->selectByKey(entity, object->objectID().key)) move(stored->values, -1);
        }
        if (!object->isDeleted()) move(object->values_, +1);
    }
    lines.assign(rows.begin(), rows.end());
    return lines;
}

std::size_t TNManagedObjectContext::count(const FetchRequest& request) {
    requireQueue("count");
    const auto pending = pending_.find(request.entity);
    if (pending == pending_.end() || pending->second.empty()) {
        // Nothing unsaved of this entity: SQLite counts, no row is read.
        return store_->count(request, request.limit);
    }
    // SQLite counts the stored rows; the unsaved objects correct it: each
    // stored row among them that counted is taken off, each that matches
    // now is added. What it costs follows the unsaved objects, never the
    // stored rows (the tray and the bars count after every upload while the
    // drain's changes are pending).
    std::vector<std::shared_ptr<ManagedObject>> objects(pending->second.begin(), pending->second.end());
    const std::size_t hidden = storedKeysMeeting(*store_, request, objects).size();
    // With a limit, stored rows past limit + hidden cannot change the answer.
    const std::size_t storedLimit =
        request.limit == 0 ? 0 : (request.limit > SIZE_MAX - hidden - 1 ? SIZE_MAX : request.limit + hidden);
    const std::size_t stored = store_->count(request, storedLimit);
    std::size_t total = stored > hidden ? stored - hidden : 0;
    for (const auto& object : objects) {
        if (!object->isDeleted() && allConditionsHold(request.conditions, object->values_)) ++total;
    }
    return request.limit > 0 ? std::min(total, request.limit) : total;
}

std::vector<StoredValue> TNManagedObjectContext::distinctValues(const FetchRequest& request, std::size_t property) {
    requireQueue("distinctValues");
    FetchRequest all = request;
    all.limit = 0;
    auto values = store_->selectDistinct(all, property);
    const auto pending = pending_.find(request.entity);
    if (pending == pending_.end() || pending->second.empty()) return values;

    // The stored values over the index, corrected by the unsaved objects,
    // without reading the rows: a stored value stays while some stored row
    // holding it is not one changed or deleted here; the values the unsaved
    // objects hold now join. What it costs follows the distinct values and
    // the unsaved objects, never the stored rows.
    std::vector<std::shared_ptr<ManagedObject>> objects(pending->second.begin(), pending->second.end());
    const auto counted = storedKeysMeeting(*store_, all, objects);
    if (!counted.empty()) {
        const std::vector<std::int64_t> keys(counted.begin(), counted.end());
        std::erase_if(values, [&](const StoredValue& value) {
            FetchRequest holding = all;
            if (isNull(value)) {
                holding.whereNil(property);
            } else {
                holding.where(property, value);
            }
            const std::size_t hidden = store_->selectKeysAmong(holding, keys).size();
            return hidden > 0 && store_->count(holding, hidden + 1) <= hidden;
        });
    }
    for (const auto& object : objects) {
        if (!object->isDeleted() && allConditionsHold(all.conditions, object->values_)) {
            values.push_back(object->values_[property]);
        }
    }
    std::sort(values.begin(), values.end(), storedValueLess);
    values.erase(std::unique(values.begin(), values.end(),
                             [](const auto& a, const auto& b) { return !storedValueLess(a, b) && !storedValueLess(b, a); }),
                 values.end());
    return values;
}

std::shared_ptr<ManagedObject> TNManagedObjectContext::existingObject(const ObjectID& id) {
    requireQueue("existingObject");
    if (!id.isValid()) return nullptr;
    if (auto held = registered_.find(id); held != registered_.end()) {
        if (auto object = held->second.lock()) return object->isDeleted() ? nullptr : object;
    }
    if (id.isTemporary()) return nullptr;
    noteMayHold(*id.entity);
    auto row = store_->selectByKey(*id.entity, id.key);
    if (!row) return nullptr;
    return registerRow(*id.entity, row->key, std::move(row->values));
}

bool TNManagedObjectContext::hasChanges() const {
    return std::any_of(pending_.begin(), pending_.end(), [](const auto& entry) { return !entry.second.empty(); });
}

void TNManagedObjectContext::save() { (void)saveChanges({}, true); }

void TNManagedObjectContext::saveWithoutSync() { (void)saveChanges({}, false); }

bool TNManagedObjectContext::saveIf(const std::function<bool()>& condition) { return saveChanges(condition, true); }

bool TNManagedObjectContext::saveChanges(const std::function<bool()>& condition, bool syncToDisk) {
    requireQueue("save");
    if (!hasChanges()) return true;

    std::vector<std::shared_ptr<ManagedObject>> inserted, updated, deleted;
    for (const auto& [entity, objects] : pending_) {
        for (const auto& object : objects) {
            switch (object->state_) {
                case ManagedObject::State::inserted:
                    inserted.push_back(object);
                    break;
                case ManagedObject::State::deleted:
                    deleted.push_back(object);
                    break;
                case ManagedObject::State::saved:
                    updated.push_back(object);
                    break;
                case ManagedObject::State::gone:
                    break;
            }
        }
    }
    auto bySequence = [](const auto& a, const auto& b) { return a->sequence_ < b->sequence_; };
    std::sort(inserted.begin(), inserted.end(), bySequence);
    std::sort(updated.begin(), updated.end(), bySequence);
    std::sort(deleted.begin(), deleted.end(), bySequence);

    // New rows go in an order where the targets of their to-one references
    // come first, so the references are written with the rows. Temporary
    // keys are looked up in a sorted table and the walk keeps its own stack
    // (a long chain of references must not exhaust the thread's), so
    // ordering thousands of rows allocates nothing per row.
    std::vector<std::pair<std::int64_t, std::size_t>> insertedByKey;  // temporary key -> position in `inserted`
    insertedByKey.reserve(inserted.size());
    for (std::size_t i = 0; i < inserted.size(); ++i) insertedByKey.emplace_back(inserted[i]->id_.key, i);
    std::sort(insertedByKey.begin(), insertedByKey.end());
    const auto insertedAt = [&](std::int64_t key) -> std::optional<std::size_t> {
        const auto found = std::lower_bound(insertedByKey.begin(), insertedByKey.end(), std::make_pair(key, std::size_t{0}));
        if (found == insertedByKey.end() || found->first != key) return std::nullopt;
        return found->second;
    };
    std::vector<ManagedObject*> ordered;
    ordered.reserve(inserted.size());
    enum : std::uint8_t { unplaced, visiting, placed };
    std::vector<std::uint8_t> mark(inserted.size(), unplaced);
    struct Step {
        std::size_t object;
        std::size_t nextProperty;
    };
    std::vector<Step> path;
    for (std::size_t first = 0; first < inserted.size(); ++first) {
        if (mark[first] != unplaced) continue;
        mark[first] = visiting;
        path.push_back({first, 0});
        while (!path.empty()) {
            Step& step = path.back();
            ManagedObject& object = *inserted[step.object];
            const auto& properties = object.entity_->properties();
            bool descended = false;
            while (step.nextProperty < properties.size()) {
                const std::size_t i = step.nextProperty++;
                if (properties[i].kind != PropertyKind::toOne) continue;
                const auto* key = std::get_if<std::int64_t>(&object.values_[i]);
                if (key == nullptr || *key >= 0) continue;
                const auto target = insertedAt(*key);
                if (!target || mark[*target] != unplaced) continue;  // a cycle is fixed up by the store
                mark[*target] = visiting;
                path.push_back({*target, 0});  // `step` is not used after this
                descended = true;
                break;
            }
            if (descended) continue;
            mark[step.object] = placed;
            ordered.push_back(&object);
            path.pop_back();
        }
    }

    PersistentStore::ChangeSet changes;
    changes.inserts.reserve(ordered.size());
    for (auto* object : ordered) changes.inserts.push_back({object->entity_, object->id_.key, object->values_});
    for (const auto& object : updated) {
        PersistentStore::Update update{object->entity_, object->id_.key, {}};
        for (std::size_t i = 0; i < object->changed_.size(); ++i) {
            if (object->changed_[i]) update.values.emplace_back(i, object->values_[i]);
        }
        changes.updates.push_back(std::move(update));
    }
    for (const auto& object : deleted) changes.deletes.push_back({object->entity_, object->id_.key});

    const auto committed = store_->commit(changes, [&](PersistentStore::Committed& result) {
        // The change set is done with once committed: its values move into
        // the notice, with references to new rows made permanent.
        const PersistentStore::KeyMap& newKeys = result.keys;
        auto notice = std::make_shared<ContextDidSave>();
        auto permanent = [&newKeys](const EntityDescription& entity, std::size_t property, StoredValue& value) {
            const auto* key = std::get_if<std::int64_t>(&value);
            if (entity.property(property).kind == PropertyKind::toOne && key != nullptr && *key < 0) {
                auto found = newKeys.find(*key);
                value = found != newKeys.end() ? StoredValue(found->second) : StoredValue{};
            }
        };
        notice->inserted.reserve(changes.inserts.size());
        for (auto& row : changes.inserts) {
            for (std::size_t i = 0; i < row.values.size(); ++i) permanent(*row.entity, i, row.values[i]);
            notice->inserted.push_back(
                InsertedObject{ObjectID{row.entity, newKeys.at(row.temporaryKey)}, std::move(row.values)});
        }
        notice->updated.reserve(changes.updates.size());
        for (auto& update : changes.updates) {
            for (auto& [property, value] : update.values) permanent(*update.entity, property, value);
            notice->updated.push_back(SavedObject{ObjectID{update.entity, update.key}, std::move(update.values)});
        }
        // What the foreign keys deleted or cleared beyond the change set
        // (rows another context stored meanwhile) is announced too, so the
        // contexts holding those rows let them go.
        for (const auto& row : result.knockOnCleared) {
            notice->updated.push_back(SavedObject{ObjectID{row.entity, row.key}, {{row.property, StoredValue{}}}});
        }
        notice->deleted.reserve(changes.deletes.size() + result.knockOnDeletes.size());
        for (const auto& removal : changes.deletes) notice->deleted.push_back(ObjectID{removal.entity, removal.key});
        for (const auto& removal : result.knockOnDeletes) notice->deleted.push_back(ObjectID{removal.entity, removal.key});
        if (onSave_) onSave_(*this, std::move(notice));
    }, condition, syncToDisk);
    if (!committed) return false;
    const PersistentStore::KeyMap& keys = committed->keys;

    // The transaction is committed: new objects take their permanent ids,
    // references to them follow, and nothing is pending any more.
    for (const auto& object : inserted) {
        // The identity map's entry moves to the new id without a new node.
        auto entry = registered_.extract(object->id_);
        object->id_.key = keys.at(object->id_.key);
        object->state_ = ManagedObject::State::saved;
        if (entry) {
            entry.key() = object->id_;
            entry.mapped() = object;
            registered_.insert(std::move(entry));
        } else {
            registered_[object->id_] = object;
        }
    }
    auto remap = [&keys](ManagedObject& object) {
        const auto& properties = object.entity_->properties();
        for (std::size_t i = 0; i < properties.size(); ++i) {
            if (properties[i].kind != PropertyKind::toOne) continue;
            const auto* key = std::get_if<std::int64_t>(&object.values_[i]);
            if (key != nullptr && *key < 0) {
                auto found = keys.find(*key);
                object.values_[i] = found != keys.end() ? StoredValue(found->second) : StoredValue{};
            }
        }
    };
    for (const auto& object : inserted) remap(*object);
    for (const auto& object : updated) remap(*object);
    for (const auto& object : deleted) {
        registered_.erase(object->id_);
        object->state_ = ManagedObject::State::gone;
    }
    for (auto& [entity, objects] : pending_) {
        for (const auto& object : objects) {
            object->pending_ = false;
            std::fill(object->changed_.begin(), object->changed_.end(), false);
        }
    }
    pending_.clear();
    pendingIndex_.clear();
    // Rows held here that the foreign keys took along follow, as they do in
    // every other context.
    for (const auto& removal : committed->knockOnDeletes) {
        const ObjectID id{removal.entity, removal.key};
        if (auto held = registered_.find(id); held != registered_.end()) {
            if (auto object = held->second.lock()) object->state_ = ManagedObject::State::gone;
            registered_.erase(held);
        }
    }
    for (const auto& row : committed->knockOnCleared) {
        if (auto held = registered_.find(ObjectID{row.entity, row.key}); held != registered_.end()) {
            if (auto object = held->second.lock(); object && !object->isDeleted()) object->values_[row.property] = StoredValue{};
        }
    }
    return true;
}

void TNManagedObjectContext::refreshObject(const std::shared_ptr<ManagedObject>& object) {
    requireQueue("refreshObject");
    if (!object || object->context_.lock().get() != this || !object->pending_) return;
    if (object->state_ == ManagedObject::State::inserted) {
        dropPending(*object);
        object->state_ = ManagedObject::State::gone;
        registered_.erase(object->id_);
        return;
    }
    if (object->state_ != ManagedObject::State::saved) return;  // a pending deletion stays
    // Read first: a failed read leaves the object as it was.
    auto row = store_->selectByKey(*object->entity_, object->id_.key);
    dropPending(*object);
    if (row) {
        object->values_ = std::move(row->values);
    } else {
        object->state_ = ManagedObject::State::gone;
        registered_.erase(object->id_);
    }
}

void TNManagedObjectContext::rollback() {
    requireQueue("rollback");
    std::vector<std::shared_ptr<ManagedObject>> objects;
    for (auto& [entity, set] : pending_) objects.insert(objects.end(), set.begin(), set.end());
    pending_.clear();
    pendingIndex_.clear();
    for (const auto& object : objects) {
        object->pending_ = false;
        std::fill(object->changed_.begin(), object->changed_.end(), false);
        if (object->state_ == ManagedObject::State::inserted) {
            object->state_ = ManagedObject::State::gone;
            registered_.erase(object->id_);
            continue;
        }
        auto row = store_->selectByKey(*object->entity_, object->id_.key);
        if (row) {
            object->values_ = std::move(row->values);
            object->state_ = ManagedObject::State::saved;
        } else {
            object->state_ = ManagedObject::State::gone;
            registered_.erase(object->id_);
        }
    }
}

void TNManagedObjectContext::mergeChanges(const ContextDidSave& notice) {
    requireQueue("mergeChanges");
    noticesMerged_.fetch_add(1, std::memory_order_relaxed);
    auto held = [this](const ObjectID& id) -> std::shared_ptr<ManagedObject> {
        auto found = registered_.find(id);
        return found == registered_.end() ? nullptr : found->second.lock();
    };
    for (const auto& saved : notice.updated) {
        auto object = held(saved.id);
        if (!object || object->isDeleted()) continue;
        for (const auto& [property, value] : saved.values) {
            if (object->changed_.at(property)) continue;  // our own unsaved change wins
            StoredValue old = std::move(object->values_[property]);
            object->values_[property] = value;
            indexMove(*object, property, old);
        }
    }
    for (const auto& id : notice.deleted) {
        if (auto object = held(id)) {
            dropPending(*object);
            object->state_ = ManagedObject::State::gone;
        }
        registered_.erase(id);
        // Unsaved objects here that point at the deleted row follow its
        // delete rule, so our next save does not refer to a row that is gone.
        for (const auto& incoming : store_->model().incoming(*id.entity)) {
            auto pending = pending_.find(incoming.source);
            if (pending == pending_.end()) continue;
            std::vector<std::shared_ptr<ManagedObject>> affected;
            for (const auto& object : pending->second) {
                if (!object->isDeleted() && object->values_[incoming.property] == StoredValue(id.key)) {
                    affected.push_back(object);
                }
            }
            for (const auto& object : affected) {
                if (incoming.source->property(incoming.property).onTargetDeleted == DeleteRule::cascade) {
                    deleteRecursively(object);
                } else {
                    object->setValue(incoming.property, StoredValue{});
                }
            }
        }
    }
    for (const auto& observer : mergeObservers_) observer(notice);
}

void TNManagedObjectContext::addMergeObserver(MergeObserver observer) {
    requireQueue("addMergeObserver");
    mergeObservers_.push_back(std::move(observer));
    hasMergeObservers_.store(true);
}

std::size_t TNManagedObjectContext::registeredObjectCount() const {
    requireQueue("registeredObjectCount");
    return static_cast<std::size_t>(
        std::count_if(registered_.begin(), registered_.end(), [](const auto& entry) { return !entry.second.expired(); }));
}

}  // namespace tolvane
