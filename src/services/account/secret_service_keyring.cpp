/*
 * Stores the account tokens as JSON text in a Secret Service item tagged with the device
 * identifier. Each public method takes the mutex, calls open_collection() to get an unlocked
 * collection, and then makes blocking libsecret calls that a Deadline can cancel. Small holder
 * types release the GLib objects on every return path. Failures come back as false or as no
 * tokens, and a failed look-up also sets a pause before the next one.
 */
#include "services/account/secret_service_keyring.h"

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "crypto/secure_buffer.h"
#include "services/account/account_log.h"

namespace tolvarek_desktop::services {

namespace {

// Built once, so the returned address stays valid for the process. The zeroed rest of the
// attribute array marks the end of the list for libsecret.
const SecretSchema* account_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.tolvarek.Account";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "device_id";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// Cancels the exchanges made with `cancellable()` once the limit has passed.
class Deadline {
 public:
  // The thread starts in the constructor's body, when the mutex, the condition variable and done_
  // it uses already exist.
  explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
    timer_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      // The predicate keeps a spurious wake-up from counting as a time-out: the cancel happens
      // only if the limit passes with done_ still false.
      if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
    });
  }
  ~Deadline() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    // The join comes before the unref because the timer thread may still be cancelling this very
    // object.
    timer_.join();
    g_object_unref(cancellable_);
  }
  // The timer thread holds a pointer to this object, so it must stay where it was built.
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread timer_;
};

// Each call gets a fresh holder, since GLib expects the error pointer to be null on entry.
struct GErrorHolder {
  GError* error = nullptr;
  ~GErrorHolder() {
    if (error) g_error_free(error);
  }
};

// Owns one GObject reference. Code that releases it by hand must also null the pointer, or the
// destructor would release it a second time.
template <typename T>
struct Ref {
  T* ptr = nullptr;
  ~Ref() {
    if (ptr) g_object_unref(ptr);
  }
  explicit operator bool() const { return ptr != nullptr; }
};

// Owns both the list and a reference to each item in it; a null list is simply an empty one.
struct Items {
  GList* list = nullptr;
  ~Items() { g_list_free_full(list, g_object_unref); }
};

// With a device identifier the table matches that device's items; with null it stays empty, so a
// search is narrowed by the schema alone.
struct Attributes {
  GHashTable* table;
  explicit Attributes(const std::string* device_id)
      : table(device_id ? secret_attributes_build(account_schema(), "device_id", device_id->c_str(), nullptr)
                        : g_hash_table_new(g_str_hash, g_str_equal)) {}
  ~Attributes() { g_hash_table_unref(table); }
};

class SecretServiceKeyring final : public TokenKeyring {
 public:
  explicit SecretServiceKeyring(std::chrono::milliseconds limit) : limit_(limit) {}

  bool available() override {
    const std::lock_guard lock(mutex_);
    return open_collection();
  }

  std::optional<KeyringTokens> load(const std::string& device_id) override {
    const std::lock_guard lock(mutex_);
    if (!open_collection()) return std::nullopt;
    Deadline deadline(limit_);
    GErrorHolder error;
    Attributes attributes(&device_id);
    // Without SECRET_SEARCH_ALL libsecret returns at most one match, unlike the search in
    // remove_items().
    Items items{secret_collection_search_sync(collection_.ptr, account_schema(), attributes.table,
                                              SECRET_SEARCH_LOAD_SECRETS, deadline.cancellable(), &error.error)};
    if (error.error) return std::nullopt;
    for (GList* it = items.list; it; it = it->next) {
      SecretValue* value = secret_item_get_secret(SECRET_ITEM(it->data));
      if (!value) continue;
      std::string text = secret_value_get_text(value) ? secret_value_get_text(value) : "";
      secret_value_unref(value);
      // Parsing without exceptions: malformed text gives a discarded value, which the object check
      // below skips.
      auto parsed = nlohmann::json::parse(text, nullptr, false);
      // Wiped before the check, so the path that skips the item wipes the text too.
      crypto::secure_wipe(text);
      if (!parsed.is_object()) continue;
      KeyringTokens tokens;
      // A member that is missing or not a string leaves its token unset; an object with neither
      // still counts as found.
      if (auto a = parsed.find("access_token"); a != parsed.end() && a->is_string()) tokens.access_token = *a;
      if (auto r = parsed.find("refresh_token"); r != parsed.end() && r->is_string()) tokens.refresh_token = *r;
      return tokens;
    }
    return std::nullopt;
  }

  bool store(const std::string& device_id, const KeyringTokens& tokens) override {
    const std::lock_guard lock(mutex_);
    if (!open_collection()) return false;
    // Only other devices' items go first. This device's own item is left for the REPLACE below, so
    // it is not deleted ahead of a create that might fail.
    if (!remove_items(&device_id, /*keep_device=*/true)) return false;
    nlohmann::json body = nlohmann::json::object();
    // An unset token is left out of the object, so load() gives it back as unset and not as an
    // empty string.
    if (tokens.access_token) body["access_token"] = *tokens.access_token;
    if (tokens.refresh_token) body["refresh_token"] = *tokens.refresh_token;
    std::string text = body.dump();
    // libsecret copies the text into the value, which is why the local string can be wiped right
    // after.
    SecretValue* value = secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "application/json");
    crypto::secure_wipe(text);
    // A new limit starts here. Opening the collection and removing items each had their own, so
    // with 1500 ms a store can take about 4.5 seconds.
    Deadline deadline(limit_);
    GErrorHolder error;
    Attributes attributes(&device_id);
    Ref<SecretItem> item{secret_item_create_sync(collection_.ptr, account_schema(), attributes.table,
                                                 "Tolvarek account", value, SECRET_ITEM_CREATE_REPLACE,
                                                 deadline.cancellable(), &error.error)};
    secret_value_unref(value);
    return item && !error.error;
  }

  bool clear() override {
    const std::lock_guard lock(mutex_);
    if (!open_collection()) return false;
    return remove_items(nullptr, false);
  }

 private:
  // The default collection when it answers in time and is unlocked. A failed look-up is tried
  // again a little later (the keyring may be unlocked meanwhile), not at every read of the file.
  bool open_collection() {
    // The lock state is asked at every call, because the user may lock the collection after it was
    // opened.
    if (collection_ && !secret_collection_get_locked(collection_.ptr)) return true;
    if (collection_) {
      g_object_unref(collection_.ptr);
      collection_.ptr = nullptr;
    }
    if (std::chrono::steady_clock::now() < retry_after_) return false;
    // One limit covers both the service and the collection look-up.
    Deadline deadline(limit_);
    GErrorHolder error;
    Ref<SecretService> service{
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error.error)};
    if (!service || error.error) return unavailable(error.error ? error.error->message : "no service");
    GErrorHolder alias_error;
    collection_.ptr = secret_collection_for_alias_sync(service.ptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                       deadline.cancellable(), &alias_error.error);
    if (!collection_ || alias_error.error)
      return unavailable(alias_error.error ? alias_error.error->message : "no default collection");
    if (secret_collection_get_locked(collection_.ptr)) return unavailable("the default collection is locked");
    return true;
  }

  // The failure exit of open_collection(): drops a collection already obtained and holds off new
  // look-ups for 30 seconds. After a failure at second 0, a call at second 10 returns false
  // without reaching the bus, and one at second 31 tries again.
  bool unavailable(std::string_view why) {
    if (collection_) {
      g_object_unref(collection_.ptr);
      collection_.ptr = nullptr;
    }
    retry_after_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (!warned_) {
      log_account_event("secret service unavailable: " + std::string(why));
      warned_ = true;
    }
    return false;
  }

  // Deletes our items: all of them, or (`keep_device`) those of another device identifier.
  bool remove_items(const std::string* device_id, bool keep_device) {
    // One limit covers the search and all deletions together.
    Deadline deadline(limit_);
    GErrorHolder error;
    Attributes everything(nullptr);
    Items items{secret_collection_search_sync(collection_.ptr, account_schema(), everything.table, SECRET_SEARCH_ALL,
                                              deadline.cancellable(), &error.error)};
    if (error.error) return false;
    for (GList* it = items.list; it; it = it->next) {
      SecretItem* item = SECRET_ITEM(it->data);
      if (keep_device && device_id) {
        GHashTable* attributes = secret_item_get_attributes(item);
        const auto* stored = static_cast<const char*>(g_hash_table_lookup(attributes, "device_id"));
        // An item without the attribute counts as another device's and is deleted.
        const bool same = stored && *device_id == stored;
        g_hash_table_unref(attributes);
        if (same) continue;
      }
      GErrorHolder delete_error;
      // The first failure ends the work; items deleted before it stay deleted.
      if (!secret_item_delete_sync(item, deadline.cancellable(), &delete_error.error)) return false;
    }
    return true;
  }

  std::chrono::milliseconds limit_;
  // Guards the members below. The private methods expect it to be held and must not lock it again,
  // as std::mutex is not recursive.
  std::mutex mutex_;
  Ref<SecretCollection> collection_;
  // Never reset, so an unavailable service is logged once per keyring object.
  bool warned_ = false;
  std::chrono::steady_clock::time_point retry_after_{};
};

}  // namespace

std::shared_ptr<TokenKeyring> make_secret_service_keyring(std::chrono::milliseconds limit) {
  return std::make_shared<SecretServiceKeyring>(limit);
}

}  // namespace tolvarek_desktop::services
