/*
 * Keeps settings as one JSON object in memory and saves it to a file in the background. set() and
 * remove() change the object under mutex_, raise version_ and queue a write; writePending() copies
 * the text under that lock and writes it without it. written_ records the version last saved, so
 * comparing the two shows whether anything is unsaved. Where both locks are needed, writeMutex_ is
 * taken before mutex_. The typed getters work on a copy returned by object().
 */
#include "defaults/UserDefaults.h"

#include <QByteArray>

#include <chrono>
#include <memory>

#include <nlohmann/json.hpp>

#include "diagnostics/Diagnostics.h"
#include "dispatch/DispatchQueue.h"
#include "paths/StandardPaths.h"

namespace platform {

UserDefaults::UserDefaults(std::filesystem::path file)
    : path_(std::move(file)), values_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {
    std::lock_guard lock(mutex_);
    loadLocked();
}

UserDefaults::~UserDefaults() {
    flush();
    // Queued blocks use this object, so the queue goes while the other members still exist.
    writer_.reset();
}

std::filesystem::path UserDefaults::standardPath() { return paths::configDirectory() / kDomain / "defaults.json"; }

UserDefaults& UserDefaults::standard() {
    // Never deleted, so the destructor's flush does not run for it; a caller that needs the last
    // change on disk must call flush().
    static UserDefaults* defaults = new UserDefaults(standardPath());
    return *defaults;
}

// The caller holds mutex_. A missing or empty file simply means no settings and is not reported.
void UserDefaults::loadLocked() {
    *values_ = nlohmann::json::object();
    auto bytes = paths::readFile(path_);
    if (!bytes || bytes->empty()) return;
    // With exceptions turned off, bad text gives a discarded value; valid JSON of another type,
    // such as [1], is set aside too.
    nlohmann::json parsed = nlohmann::json::parse(*bytes, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_object()) {
        *values_ = std::move(parsed);
        return;
    }
    auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch()).count();
    auto aside = path_;
    aside += ".corrupt-" + std::to_string(stamp);
    std::error_code ec;
    std::filesystem::rename(path_, aside, ec);
    diagnostics::report(diagnostics::Severity::error,
                        "user defaults " + path_.string() + " is not a JSON object; kept as " + aside.string() +
                            (ec ? " (move failed: " + ec.message() + ")" : "") + " and starting empty");
}

bool UserDefaults::writePending() {
    // Held for the whole write, so that an older snapshot cannot land on top of a newer one.
    std::lock_guard writing(writeMutex_);
    std::string text;
    std::uint64_t version = 0;
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        if (written_ == version_) return true;
        version = version_;
        text = values_->dump(2) + "\n";
        hook = writeHook_;
    }
    // Called without mutex_, so the hook can call set() and change values in the middle of a
    // write.
    if (hook) hook();
    std::string error;
    if (!paths::ensureDirectory(path_.parent_path(), 0700, &error) ||
        !paths::writeFileAtomically(path_, text, 0600, &error)) {
        diagnostics::report(diagnostics::Severity::error, "user defaults not saved: " + error);
        // written_ stays behind, so the next set(), flush() or reload() tries again.
        return false;
    }
    std::lock_guard lock(mutex_);
    // If version 5 was copied and a set() made it 6 during the write, this records 5 and returns
    // false; version 6 has its own write queued.
    written_ = version;
    return written_ == version_;
}

void UserDefaults::scheduleWriteLocked() {
    ++version_;
    if (writeQueued_) return;  // the queued write takes the latest values
    writeQueued_ = true;
    if (!writer_) writer_ = std::make_unique<SerialQueue>("user-defaults-writer");
    writer_->async([this] {
        {
            std::lock_guard lock(mutex_);
            // Cleared before the values are copied: a set() after this point queues another write.
            // Clearing it later could leave such a change unsaved.
            writeQueued_ = false;
        }
        writePending();
    });
}

bool UserDefaults::flush() { return writePending(); }

void UserDefaults::setWriteHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    writeHook_ = std::move(hook);
}

std::optional<nlohmann::json> UserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_->find(key);
    if (it == values_->end()) return std::nullopt;
    // Returns a copy, so callers can inspect it after the lock is gone.
    return *it;
}

bool UserDefaults::set(const std::string& key, nlohmann::json value) {
    // Text that is not UTF-8 (in the key or anywhere in the value) cannot be written as JSON: kept
    // in memory it would make every later write of the file fail, so it is refused here.
    try {
        (void)nlohmann::json{{key, value}}.dump();
    } catch (const nlohmann::json::type_error& error) {
        diagnostics::report(diagnostics::Severity::error,
                            "user defaults: value not stored, it is not valid JSON text: " + std::string(error.what()));
        return false;
    }
    std::lock_guard lock(mutex_);
    (*values_)[key] = std::move(value);
    scheduleWriteLocked();
    return true;
}

bool UserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Removing an absent key succeeds without causing a write.
    if (values_->erase(key) == 0) return true;
    scheduleWriteLocked();
    return true;
}

bool UserDefaults::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_->contains(key);
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool UserDefaults::boolean(const std::string& key) const {
    auto v = object(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    // Any number except zero is true; text such as "true" gives false.
    if (v->is_number()) return v->get<double>() != 0;
    return false;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
    auto v = object(key);
    if (!v) return 0;
    // Integers are read directly because a double cannot hold them all: 9007199254740993 would
    // become 9007199254740992. Fractions are cut toward zero, so 2.9 gives 2.
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number()) return static_cast<std::int64_t>(v->get<double>());
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    return 0;
}

double UserDefaults::number(const std::string& key) const {
    auto v = object(key);
    // Unlike integer(), this gives 0 for a stored boolean.
    if (!v || !v->is_number()) return 0;
    return v->get<double>();
}

std::optional<std::vector<std::uint8_t>> UserDefaults::data(const std::string& key) const {
    auto v = object(key);
    if (!v || !v->is_object() || !v->contains("$data") || !(*v)["$data"].is_string()) return std::nullopt;
    auto text = (*v)["$data"].get<std::string>();
    // Aborting on errors makes damaged text yield no value instead of partly decoded bytes.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return std::vector<std::uint8_t>(decoded.decoded.begin(), decoded.decoded.end());
}

bool UserDefaults::setData(const std::string& key, const std::vector<std::uint8_t>& bytes) {
    QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // JSON has no byte type, so the bytes 1 and 2 are stored as {"$data": "AQI="}, the form that
    // data() looks for.
    return set(key, nlohmann::json{{"$data", raw.toBase64().toStdString()}});
}

void UserDefaults::reload() {
    // Saves pending changes first, since loading replaces everything in memory.
    writePending();
    // Keeps writers away from the file while it is read. A set() that slipped in before the locks
    // also makes the versions differ, and its value is kept.
    std::lock_guard writing(writeMutex_);
    std::lock_guard lock(mutex_);
    if (written_ != version_) return;  // the file is older than what is held (a failed write): keep it
    loadLocked();
}

}  // namespace platform
