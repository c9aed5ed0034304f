/*
 * Composes passwd and group files for a namespace from the host's own text plus generated entries,
 * and writes the settings file that names the group. write() reads the host files anew on each
 * call, so repeated calls replace the earlier result and do not add to it. Both files are built
 * completely in memory before the first is written through the namespace.
 */
#include "netns/UserDatabase.h"

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

namespace orbis::testsupport {
namespace {

// The final newline is added when missing, so that an appended entry starts on its own line. An
// unreadable file gives an empty string.
std::string hostFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

// Field 3 (the id) of each "name:x:id:..." line, by id; the first line of an id wins, as for the
// C library's look-ups.
std::map<unsigned long, std::string> namesById(const std::string& text) {
    std::map<unsigned long, std::string> out;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name, password, id;
        if (!std::getline(fields, name, ':') || !std::getline(fields, password, ':') || !std::getline(fields, id, ':'))
            continue;
        try {
            // emplace keeps an existing entry, which makes the first line win; an id that is not a
            // number makes stoul throw and the line is dropped.
            out.emplace(std::stoul(id), name);
        } catch (const std::exception&) {
        }
    }
    return out;
}

}  // namespace

void UserDatabase::write(const std::vector<uid_t>& members, const std::vector<uid_t>& others) const {
    std::string passwd = hostFile("/etc/passwd");
    std::string group = hostFile("/etc/group");
    auto users = namesById(passwd);
    const auto groups = namesById(group);
    for (const auto& list : {members, others}) {
        for (uid_t uid : list) {
            // Names added below are recorded in `users`, so a uid given twice or in both lists
            // gets one entry.
            if (users.count(uid)) continue;
            const std::string name = "orbis-u" + std::to_string(uid);
            passwd += name + ":x:" + std::to_string(uid) + ":" + std::to_string(uid) + "::/nonexistent:/usr/sbin/nologin\n";
            users.emplace(uid, name);
        }
    }
    // The first free gid from 64000 up: with 64000 and 64001 taken, the group gets 64002.
    unsigned long gid = 64000;
    while (groups.count(gid)) ++gid;
    std::string line = group_ + ":x:" + std::to_string(gid) + ":";
    // at() finds every member, as the loop above has named the unknown ones.
    for (std::size_t i = 0; i < members.size(); ++i) line += (i ? "," : "") + users.at(members[i]);
    group += line + "\n";
    ns_.writeEtcFile("passwd", passwd);
    ns_.writeEtcFile("group", group);
}

void UserDatabase::writeHelperSettings(const std::string& path, const std::string& ikev2TrustRootsFile) const {
    {
        std::ofstream out(path, std::ios::trunc);
        out << "# test settings\noperator-group = " << group_ << "\n";
        if (!ikev2TrustRootsFile.empty()) out << "ikev2-trust-roots = " << ikev2TrustRootsFile << "\n";
        if (!out) throw std::runtime_error("cannot write " + path);
    }
    ::chmod(path.c_str(), 0644);
}

}  // namespace orbis::testsupport
