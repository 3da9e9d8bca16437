/*
 * Reads, adds, updates and deletes generic passwords in the Secret Service through libsecret,
 * matched only by their "service" and "account" attributes. Each public operation builds a
 * CancelAtDeadline first and hands its cancellable to every libsecret call it makes, so the whole
 * operation is cut off together when the time runs out. Connections are opened as a subclass of
 * SecretService whose prompt hooks fail at once, and locked items or collections are refused
 * rather than unlocked. GLib errors become Status values in statusForError, where a deadline
 * cancellation falls in G_IO_ERROR and so reads as not available.
 */
#include "keychain/SecretServiceKeychain.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavo::keychain
{
namespace
{
// ---- ownership of GLib objects ------------------------------------------

struct GObjectRelease
{
    void operator() (gpointer object) const noexcept { g_object_unref (object); }
};
// Each ObjectPtr releases exactly one reference when it goes, so it must only be given a pointer
// whose reference the caller already owns.
template <typename T>
using ObjectPtr = std::unique_ptr<T, GObjectRelease>;

struct ErrorRelease
{
    void operator() (GError* error) const noexcept { g_error_free (error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorRelease>;

struct HashTableRelease
{
    void operator() (GHashTable* table) const noexcept { g_hash_table_unref (table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, HashTableRelease>;

struct ValueRelease
{
    void operator() (SecretValue* value) const noexcept { secret_value_unref (value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueRelease>;

// The items of a search, each owned.
std::vector<ObjectPtr<SecretItem>> takeItems (GList* list)
{
    std::vector<ObjectPtr<SecretItem>> items;
    for (GList* node = list; node != nullptr; node = node->next)
        items.emplace_back (static_cast<SecretItem*> (node->data));
    // Frees only the list cells: the items now belong to the vector, so also freeing the node data
    // here would release each item twice.
    g_list_free (list);
    return items;
}

// ---- the time limit of one operation ---------------------------------------

// A cancellable that a timer thread cancels when the time is up; every call
// of one operation takes it, so the operation as a whole keeps to the limit.
class CancelAtDeadline
{
public:
    explicit CancelAtDeadline (TimeLimit limit) : cancellable (g_cancellable_new())
    {
        // A zero or negative limit cancels at once and starts no thread, so every call fails as
        // cancelled without waiting.
        if (limit <= TimeLimit (0))
        {
            g_cancellable_cancel (cancellable.get());
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        try
        {
            // The lambda captures this; the destructor joins the thread before any member is
            // destroyed, so the thread never outlives the state it uses.
            timer = std::thread ([this, deadline] {
                std::unique_lock lock (mutex);
                // With the predicate, wait_until returns false only when the deadline passed while
                // finished was still false, so spurious wakeups cancel nothing and an operation
                // that ended in time is never cancelled.
                if (! changed.wait_until (lock, deadline, [this] { return finished; }))
                    g_cancellable_cancel (cancellable.get());
            });
        }
        catch (...)
        {
            // Without a timer no call may wait at all.
            g_cancellable_cancel (cancellable.get());
        }
    }

    // Setting finished under the lock means the timer cannot check the predicate, miss the change
    // and then sleep on until the deadline.
    ~CancelAtDeadline()
    {
        {
            const std::lock_guard lock (mutex);
            finished = true;
        }
        changed.notify_all();
        if (timer.joinable())
            timer.join();
    }

    // Not copyable, since the timer thread holds this.
    CancelAtDeadline (const CancelAtDeadline&) = delete;
    CancelAtDeadline& operator= (const CancelAtDeadline&) = delete;

    GCancellable* get() const noexcept { return cancellable.get(); }

private:
    ObjectPtr<GCancellable> cancellable;
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    // Stays unjoinable when no thread was started (limit of zero or less, or a failed start), so
    // the destructor then skips the join.
    std::thread timer;
};

// ---- a connection that refuses every prompt -------------------------------

GQuark promptRefusedQuark()
{
    // A domain of its own, so statusForError can tell a refused prompt from libsecret's errors.
    return g_quark_from_static_string ("tavo-keychain-prompt-refused");
}

void setPromptRefused (GError** error)
{
    g_set_error_literal (error, promptRefusedQuark(), 1, "user interaction is not allowed");
}

// The synchronous prompt hook reports the refusal instead of showing a prompt, so the libsecret
// call that needed it fails with that error.
GVariant* refusePromptSync (SecretService*, SecretPrompt*, GCancellable*, const GVariantType*, GError** error)
{
    setPromptRefused (error);
    return nullptr;
}

void refusePromptAsync (SecretService* self, SecretPrompt*, const GVariantType*, GCancellable* cancellable,
                        GAsyncReadyCallback callback, gpointer userData)
{
    // The refusal is set on the task right away; the local reference from g_task_new is then
    // dropped.
    GTask* task = g_task_new (self, cancellable, callback, userData);
    g_task_return_new_error (task, promptRefusedQuark(), 1, "user interaction is not allowed");
    g_object_unref (task);
}

GVariant* refusePromptFinish (SecretService*, GAsyncResult* result, GError** error)
{
    // Hands on the error set by refusePromptAsync and returns null.
    return static_cast<GVariant*> (g_task_propagate_pointer (G_TASK (result), error));
}

void quietServiceClassInit (gpointer classPointer, gpointer)
{
    // Only the three prompt hooks of the copied parent class are replaced; everything else stays
    // libsecret's.
    auto* serviceClass = static_cast<SecretServiceClass*> (classPointer);
    serviceClass->prompt_sync = refusePromptSync;
    serviceClass->prompt_async = refusePromptAsync;
    serviceClass->prompt_finish = refusePromptFinish;
}

constexpr const char* quietServiceTypeName = "TavoKeychainQuietService";

// A subclass of libsecret's service whose prompt hooks fail at once. Another
// copy of this layer loaded into the same process (a second plug-in build)
// has registered the same type already; that one is used then.
GType quietServiceType()
{
    // A function-local static, so the lookup or registration runs once and its result, 0 included,
    // is kept for the life of the process.
    static const GType type = [] {
        // An existing type is reused only if it derives from SecretService.
        if (const GType existing = g_type_from_name (quietServiceTypeName);
            existing != 0 && g_type_is_a (existing, SECRET_TYPE_SERVICE))
            return existing;
        // The parent's class and instance sizes are taken as they are, so the subclass adds no
        // fields; a type of 0 means the query found no parent.
        GTypeQuery parent {};
        g_type_query (SECRET_TYPE_SERVICE, &parent);
        if (parent.type == 0)
            return GType (0);
        return g_type_register_static_simple (SECRET_TYPE_SERVICE,
                                              quietServiceTypeName,
                                              parent.class_size,
                                              quietServiceClassInit,
                                              parent.instance_size,
                                              nullptr,
                                              GTypeFlags (0));
    }();
    return type;
}

// ---- statuses -----------------------------------------------------------

Status statusForError (const GError* error)
{
    if (error == nullptr)
        return statusServiceError;
    // A refused prompt and a locked item both become not allowed: either would have needed the
    // user.
    if (error->domain == promptRefusedQuark())
        return statusInteractionNotAllowed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return statusInteractionNotAllowed;
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        return statusItemNotFound;
    // Cancellation by the deadline is a G_IO_ERROR as well, so an operation cut off by the time
    // limit reports not available.
    if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR)
        return statusNotAvailable;
    return statusServiceError;
}

// ---- the pieces of one operation ----------------------------------------

const SecretSchema& genericPasswordSchema()
{
    // Only the two attributes are matched, so items stored by other
    // programs (secret-tool, no schema name) are found as well.
    static const SecretSchema schema {
        "com.tavorecords.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
          { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
          { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
    };
    return schema;
}

AttributesPtr attributesFor (const GenericPasswordQuery& query)
{
    // The table frees keys and values with g_free, which is why both are duplicated on insert.
    AttributesPtr attributes (g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert (attributes.get(), g_strdup ("service"), g_strdup (query.service.c_str()));
    g_hash_table_insert (attributes.get(), g_strdup ("account"), g_strdup (query.account.c_str()));
    return attributes;
}

// A fresh connection with a transfer session (needed to move secrets).
Status openService (ObjectPtr<SecretService>& service, GCancellable* cancellable)
{
    const GType type = quietServiceType();
    if (type == 0)
        return statusServiceError;
    GError* rawError = nullptr;
    // Passing the quiet type makes this connection use the refusing hooks; the GError is released
    // unread, so every failure to open reports not available whatever its cause.
    service.reset (secret_service_open_sync (type, nullptr, SECRET_SERVICE_OPEN_SESSION, cancellable, &rawError));
    const ErrorPtr error (rawError);
    if (service == nullptr)
        return statusNotAvailable;
    return statusSuccess;
}

Status searchItems (SecretService* service, const GenericPasswordQuery& query, SecretSearchFlags flags,
                    GCancellable* cancellable, std::vector<ObjectPtr<SecretItem>>& items)
{
    const AttributesPtr attributes = attributesFor (query);
    GError* rawError = nullptr;
    GList* found = secret_service_search_sync (service, &genericPasswordSchema(), attributes.get(),
                                               SecretSearchFlags (flags | SECRET_SEARCH_ALL), cancellable, &rawError);
    const ErrorPtr error (rawError);
    if (error != nullptr)
        return statusForError (error.get());
    // Reached only when no error was set; on error the list is not taken.
    items = takeItems (found);
    return statusSuccess;
}

bool anyLocked (const std::vector<ObjectPtr<SecretItem>>& items)
{
    for (const auto& item : items)
        if (secret_item_get_locked (item.get()))
            return true;
    return false;
}

// Text secrets are labelled as text for other keychain tools; anything else
// is stored as plain bytes.
// Every item the query names, with the service they came from: not found
// when there is none, refused when any is locked (never unlocked here).
Status findUnlockedItems (const GenericPasswordQuery& query, GCancellable* cancellable, ObjectPtr<SecretService>& service,
                          std::vector<ObjectPtr<SecretItem>>& items)
{
    if (const Status status = openService (service, cancellable); status != statusSuccess)
        return status;
    if (const Status status = searchItems (service.get(), query, SECRET_SEARCH_NONE, cancellable, items); status != statusSuccess)
        return status;
    // Not found is checked before locked, so a query with no items never reports not allowed.
    if (items.empty())
        return statusItemNotFound;
    if (anyLocked (items))
        return statusInteractionNotAllowed;
    return statusSuccess;
}

const char* contentTypeFor (std::string_view secret)
{
    // Text means valid UTF-8 with no zero byte: "abc" and the empty secret are text/plain, while
    // "a\0b" is application/octet-stream.
    const bool text = secret.find ('\0') == std::string_view::npos
                      && g_utf8_validate_len (secret.data(), secret.size(), nullptr);
    return text ? "text/plain" : "application/octet-stream";
}

ValuePtr valueFor (std::string_view secret)
{
    return ValuePtr (secret_value_new (secret.data(), gssize (secret.size()), contentTypeFor (secret)));
}
} // namespace

std::optional<GenericPasswordQuery> GenericPasswordQuery::fromArguments (const char* service, const char* account)
{
    // Both values become string attributes, so both must be present and valid UTF-8; -1 measures
    // up to the terminating zero.
    if (service == nullptr || account == nullptr)
        return std::nullopt;
    if (! g_utf8_validate (service, -1, nullptr) || ! g_utf8_validate (account, -1, nullptr))
        return std::nullopt;
    return GenericPasswordQuery { service, account };
}

Status disableUserInteraction()
{
    // Registers the quiet service type ahead of time; it fails only when that type cannot be had.
    return quietServiceType() != 0 ? statusSuccess : statusServiceError;
}

Status copyGenericPassword (const GenericPasswordQuery& query, std::string& secret, TimeLimit timeLimit)
{
    const CancelAtDeadline deadline (timeLimit);
    ObjectPtr<SecretService> service;
    if (const Status status = openService (service, deadline.get()); status != statusSuccess)
        return status;

    std::vector<ObjectPtr<SecretItem>> items;
    // SECRET_SEARCH_LOAD_SECRETS loads the secrets of unlocked items together with the search, so
    // no further call is needed before reading one.
    if (const Status status = searchItems (service.get(), query, SECRET_SEARCH_LOAD_SECRETS, deadline.get(), items);
        status != statusSuccess)
        return status;

    // Picks the unlocked item with the latest modified time; on equal times the one found first is
    // kept, and locked items are passed over instead of unlocked.
    SecretItem* newest = nullptr;
    for (const auto& item : items)
        if (! secret_item_get_locked (item.get())
            && (newest == nullptr || secret_item_get_modified (item.get()) > secret_item_get_modified (newest)))
            newest = item.get();

    if (newest == nullptr)
        return items.empty() ? statusItemNotFound : statusInteractionNotAllowed;

    const ValuePtr value (secret_item_get_secret (newest));
    // A missing value, for instance a secret that was not loaded, is a service error.
    if (value == nullptr)
        return statusServiceError;
    gsize length = 0;
    const gchar* bytes = secret_value_get (value.get(), &length);
    // Taking the length keeps zero bytes inside the secret; a null pointer reads as empty.
    secret.assign (bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    return statusSuccess;
}

Status updateGenericPassword (const GenericPasswordQuery& query, std::string_view secret, TimeLimit timeLimit)
{
    const CancelAtDeadline deadline (timeLimit);
    ObjectPtr<SecretService> service;
    std::vector<ObjectPtr<SecretItem>> items;
    if (const Status status = findUnlockedItems (query, deadline.get(), service, items); status != statusSuccess)
        return status;

    const ValuePtr value = valueFor (secret);
    // Every matching item gets the same value; the loop stops at the first failure, leaving items
    // before it already changed.
    for (const auto& item : items)
    {
        GError* rawError = nullptr;
        secret_item_set_secret_sync (item.get(), value.get(), deadline.get(), &rawError);
        const ErrorPtr error (rawError);
        if (error != nullptr)
            return statusForError (error.get());
    }
    return statusSuccess;
}

Status addGenericPassword (const GenericPasswordQuery& query, std::string_view secret, TimeLimit timeLimit)
{
    const CancelAtDeadline deadline (timeLimit);
    ObjectPtr<SecretService> service;
    if (const Status status = openService (service, deadline.get()); status != statusSuccess)
        return status;

    // The default collection as it is: a missing one would have to be
    // created, and a locked one unlocked, both behind a prompt.
    GError* rawError = nullptr;
    const ObjectPtr<SecretCollection> collection (
        secret_collection_for_alias_sync (service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), &rawError));
    ErrorPtr error (rawError);
    if (error != nullptr)
        return statusForError (error.get());
    if (collection == nullptr)
        return statusNoDefaultKeychain;
    if (secret_collection_get_locked (collection.get()))
        return statusInteractionNotAllowed;

    const AttributesPtr attributes = attributesFor (query);
    const ValuePtr value = valueFor (secret);
    rawError = nullptr;
    // The item's label is the service name.
    const ObjectPtr<SecretItem> item (secret_item_create_sync (collection.get(), &genericPasswordSchema(), attributes.get(),
                                                               query.service.c_str(), value.get(),
                                                               SECRET_ITEM_CREATE_NONE, deadline.get(), &rawError));
    // Frees the error of the lookup above (null there) and holds the one from item creation.
    error.reset (rawError);
    if (item == nullptr)
        return statusForError (error.get());
    return statusSuccess;
}

Status deleteGenericPassword (const GenericPasswordQuery& query, TimeLimit timeLimit)
{
    const CancelAtDeadline deadline (timeLimit);
    ObjectPtr<SecretService> service;
    std::vector<ObjectPtr<SecretItem>> items;
    if (const Status status = findUnlockedItems (query, deadline.get(), service, items); status != statusSuccess)
        return status;

    for (const auto& item : items)
    {
        GError* rawError = nullptr;
        const gboolean deleted = secret_item_delete_sync (item.get(), deadline.get(), &rawError);
        const ErrorPtr error (rawError);
        // Stops at the first item that cannot be deleted; items before it are already gone.
        if (! deleted)
            return statusForError (error.get());
    }
    return statusSuccess;
}

void discardLibraryDiagnostics()
{
    // Replaces GLib's default log handler and its structured log writer for the whole process, so
    // every GLib message, not only libsecret's, is dropped; returning handled keeps the writer
    // from falling back to stderr.
    g_log_set_default_handler ([] (const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    g_log_set_writer_func ([] (GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
                           nullptr, nullptr);
}
} // namespace tavo::keychain
