// SPDX-License-Identifier: MIT
//
// Checking and reporting: what a case expects against what the run left,
// each difference shown so that its first differing byte is visible.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "driver.hpp"

namespace fastastub_test {

// The entry routine returns a signed int; a POSIX parent sees its low eight
// bits, a Windows parent all 32 of them.
std::string seen_by_parent(int status)
{
#ifdef _WIN32
    // The cast keeps all 32 bits and prints them unsigned, so a status of -1 reads "exit
    // 4294967295".
    return "exit " + std::to_string(static_cast<std::uint32_t>(status));
#else
    // Converting to unsigned first gives a negative status a defined bit pattern to mask: -1 reads
    // "exit 255", and 256 reads "exit 0".
    return "exit " + std::to_string(static_cast<unsigned>(status) & 0xffu);
#endif
}

std::string killed_by_signal(int signal_number)
{
#ifdef _WIN32
    return "killed by signal " + std::to_string(signal_number);
#else
    // strsignal may reuse its buffer on a later call, so its text is joined into a string of our
    // own at once.
    return "killed by signal " + std::to_string(signal_number) + " (" + strsignal(signal_number) + ")";
#endif
}

std::string read_file(const fs::path &path)
{
    // Binary mode stops Windows from turning CR LF into LF, which would shift every byte position
    // that compare reports.
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string, the same as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path &path, const std::string &content)
{
    // The temporary stream replaces any old content and is closed at the end of this statement, so
    // the bytes are written out before the function returns.
    std::ofstream(path, std::ios::binary) << content;
}

// A path built from char8_t is read as UTF-8 on every platform, while one built from plain char
// would go through the active code page on Windows.
fs::path from_utf8(const std::string &name) { return fs::path(std::u8string(name.begin(), name.end())); }

std::string to_utf8(const fs::path &path)
{
    // The generic form separates with '/' on Windows too, so a listed name equals the name in
    // Entry.
    const std::u8string name = path.generic_u8string();
    return {name.begin(), name.end()};
}

// Shows bytes so that line ends and stray characters are visible.
std::string visible(const std::string &bytes)
{
    std::string text = "\"";
    for (const char byte : bytes) {
        // Where plain char is signed, bytes from 0x80 up would be negative and count as below
        // 0x20. Unsigned, they pass through unescaped and UTF-8 text stays readable.
        const auto c = static_cast<unsigned char>(byte);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            (void)std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += byte;
        }
    }
    return text + "\"";
}

// The bytes around `at`, marked where they are cut.
std::string excerpt(const std::string &bytes, std::size_t at)
{
    const std::size_t before = 24;
    const std::size_t after = 40;
    // Both numbers are unsigned, so subtracting without the test would wrap for a position below
    // 24. For position 100 of 200 bytes the range is 76 to 140, with dots on both sides.
    const std::size_t from = at > before ? at - before : 0;
    const std::size_t to = std::min(bytes.size(), at + after);
    // compare never passes a position beyond the end, so from there this happens only for an empty
    // string. A longer one that simply stops still shows its last 24 bytes.
    if (from >= to)
        return "(ends here)";
    return (from > 0 ? "..." : "") + visible(bytes.substr(from, to - from)) + (to < bytes.size() ? "..." : "");
}

// Where byte `at` stands, as an editor shows it.
std::string line_and_column(const std::string &bytes, std::size_t at)
{
    const std::string head = bytes.substr(0, std::min(at, bytes.size()));
    const auto line = std::count(head.begin(), head.end(), '\n') + 1;
    const std::size_t line_start = head.rfind('\n') == std::string::npos ? 0 : head.rfind('\n') + 1;
    return "line " + std::to_string(line) + ", column " + std::to_string(at - line_start + 1);
}

// Adds one fault at most, worded "what: how". print_result splits it at the first ": " and
// recognises a repeated difference by the second half, so that half must not depend on the case's
// name.
void compare(std::vector<std::string> &faults, const std::string &what, const std::string &expected,
             const std::string &actual)
{
    if (expected == actual)
        return;
    // Given both ends, mismatch stops where the shorter string does: "abc" against "abcd" differs
    // at byte 3, which is the length of the first.
    const auto [expected_end, actual_end] =
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end());
    const auto at = static_cast<std::size_t>(expected_end - expected.begin());
    faults.push_back(what + ": expected " + std::to_string(expected.size()) + " bytes, got " +
                     std::to_string(actual.size()) + ", first difference at byte " + std::to_string(at) +
                     " counting from 0 (" + line_and_column(expected, at) + ")" + "\n      expected " +
                     excerpt(expected, at) + "\n      got      " + excerpt(actual, at));
}

// What a folder holds, by name: each file's bytes, each link's target.
using Listing = std::map<std::string, Entry>;

// The iterator goes into subfolders but does not follow links to directories, so nothing outside
// the folder is listed. It throws if a folder cannot be read.
Listing entries_in(const fs::path &folder)
{
    Listing entries;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = to_utf8(entry.path().lexically_relative(folder));
        std::error_code error;
        // symlink_status looks at the link itself; status would follow it, and the symlink case
        // below could not be reached for a link whose target exists. An error is not thrown but
        // sent to the default case.
        const fs::file_status status = entry.symlink_status(error);
        switch (error ? fs::file_type::unknown : status.type()) {
        case fs::file_type::symlink:
            entries[name] = symbolic_link(name, to_utf8(fs::read_symlink(entry.path())));
            break;
        case fs::file_type::directory:
            entries[name] = directory(name);
            break;
        case fs::file_type::regular:
            entries[name] =
                file(name, read_file(entry.path()), static_cast<int>(status.permissions() & fs::perms::mask));
            break;
        case fs::file_type::fifo:
            // Only the name is kept: opening a FIFO for reading would block until a writer came.
            entries[name] = fifo(name);
            break;
        default:
            // Never read: a device may never end (/dev/full gives zeros).
            // Wine shows a link to a device so, as it cannot show the link.
            entries[name] = {Entry::device, name, {}};
            break;
        }
    }
    return entries;
}

std::string kind_name(Entry::Kind kind)
{
    switch (kind) {
    case Entry::directory:
        return "a directory";
    case Entry::symbolic_link:
        return "a symbolic link";
    case Entry::fifo:
        return "a FIFO";
    case Entry::device_link:
        return "a symbolic link to a device";
    case Entry::device:
        return "a device or another special file";
    // Entry::file and Entry::hard_link end here, as a second name for a file looks like any other
    // file.
    default:
        return "a file";
    }
}

// The folder must hold exactly the expected entries, each with its content.
void check_folder(std::vector<std::string> &faults, const Listing &actual, const std::vector<Entry> &after)
{
    Listing expected;
    for (const Entry &entry : after)
        expected[entry.name] = entry;
    for (const auto &[name, entry] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            faults.push_back("missing from the folder: " + visible(name));
            continue;
        }
        const Entry &got = found->second;
        // A listing names the link, not what it leads to, so an expected device link may be found
        // as a plain symbolic link. Both then have their targets compared.
        const bool link = got.kind == Entry::symbolic_link &&
                          (entry.kind == Entry::symbolic_link || entry.kind == Entry::device_link);
#ifdef _WIN32
        const bool seen_as_device = entry.kind == Entry::device_link && got.kind == Entry::device;
#else
        const bool seen_as_device = false;
#endif
        // A wrong kind is reported alone, since comparing contents would only add noise.
        // Directories, FIFOs and links seen as devices are checked by kind only.
        if (got.kind != entry.kind && !link && !seen_as_device)
            faults.push_back(visible(name) + " is " + kind_name(got.kind) + ", not " + kind_name(entry.kind));
        else if (link)
            compare(faults, "symbolic link " + visible(name) + " points to", entry.content, got.content);
        else if (entry.kind == Entry::file)
            compare(faults, "file " + visible(name), entry.content, got.content);
        // This stands apart from the chain above, so one file can be reported for both its content
        // and its mode. A negative expected mode means that it is not checked.
        if (entry.mode >= 0 && got.kind == Entry::file && got.mode != entry.mode) {
            char modes[64];
            (void)std::snprintf(modes, sizeof modes, "expected %04o, got %04o", static_cast<unsigned>(entry.mode),
                                static_cast<unsigned>(got.mode));
            faults.push_back("mode of " + visible(name) + ": " + modes);
        }
    }
    for (const auto &entry : actual)
        if (expected.count(entry.first) == 0)
            faults.push_back("unexpected entry in the folder: " + visible(entry.first));
}

// After the tool's first write to a slow reader has begun, nothing in the
// folder may change: the report follows the record.
void check_order(std::vector<std::string> &faults, const Listing &at_first_write, const Listing &at_end)
{
    auto bytes = [](const Listing &listing, const std::string &name) {
        const auto found = listing.find(name);
        if (found == listing.end())
            return std::string("no entry");
        if (found->second.kind != Entry::file)
            return kind_name(found->second.kind);
        return std::to_string(found->second.content.size()) + " bytes";
    };
    // The union of names finds entries that vanished as well as new ones. Only its keys are used,
    // so it does not matter whose entry insert keeps.
    Listing both = at_first_write;
    both.insert(at_end.begin(), at_end.end());
    for (const auto &named : both) {
        const auto then = at_first_write.find(named.first);
        const auto now = at_end.find(named.first);
        // Both iterators are tested before either is followed. Modes are not part of the
        // comparison.
        const bool same = then != at_first_write.end() && now != at_end.end() &&
                          then->second.kind == now->second.kind && then->second.content == now->second.content;
        if (!same) {
            faults.push_back("the folder changed after the tool began writing its report, which must follow the "
                             "record: " +
                             visible(named.first) + " had " + bytes(at_first_write, named.first) + " then, " +
                             bytes(at_end, named.first) + " at the end");
            // The first change in name order is enough, so this check adds one fault at most.
            return;
        }
    }
}

bool captured(Stream stream)
{
    // The terminal is not among these: what reaches it is kept in Outcome::on_terminal. A new kind
    // of Stream counts as not captured until it is added here.
    return stream == Stream::captured || stream == Stream::slow_reader || stream == Stream::pty ||
           stream == Stream::slow_pty || stream == Stream::slow_nonblocking_reader ||
           stream == Stream::slow_nonblocking_reader_with_room || stream == Stream::slow_nonblocking_socket ||
           stream == Stream::slow_nonblocking_socket_with_input;
}

std::string expected_stops(const Case &c)
{
#ifdef SIGTTOU
    if (c.stopped_by_terminal)
        return "stopped by signal " + std::to_string(SIGTTOU) + " (" + strsignal(SIGTTOU) +
               ") with 0 bytes on the terminal, then continued in the foreground";
    if (c.stopped_by_send)
        return "stopped by signal " + std::to_string(c.send) + " (" + strsignal(c.send) +
               ") while waiting, then continued";
#else
    (void)c;
#endif
    return {};
}

// A folder name that shows which case it belongs to.
std::string folder_name(int number, const std::string &case_name)
{
    // The number comes first, so name is never empty and back() is valid below. Case 7 named
    // "stdout: closed" becomes "7-stdout-closed": the colon gives the dash and the space after it
    // adds none.
    std::string name = std::to_string(number) + "-";
    for (const char byte : case_name) {
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9');
        if (plain)
            name += byte;
        else if (name.back() != '-')
            name += '-';
    }
    while (name.back() == '-')
        name.pop_back();
    return name;
}

// Prints a case's result. A difference that an earlier case of the group
// showed in full is named, not shown again, so that one fault in many cases
// fills one screen, not many. A fault reads "what: how"; the how is the
// difference.
void print_result(const std::string &group, const Case &c, const fs::path &folder,
                  const std::vector<std::string> &faults, std::map<std::string, std::string> &shown)
{
    const std::string heading = group + ": " + c.name;
    if (faults.empty()) {
        std::cout << "ok   " << heading << "\n";
        return;
    }
    std::vector<std::string> whats;
    std::string earlier_case;
    for (const std::string &fault : faults) {
        // The first pass decides whether one line is enough, which needs every difference to have
        // been shown by the same earlier case. A fault without ": " gives npos, and npos + 1 wraps
        // to 0, so its whole text serves as the key.
        const std::size_t colon = fault.find(": ");
        const auto earlier = shown.find(fault.substr(colon + 1));
        if (earlier == shown.end() || (!earlier_case.empty() && earlier_case != earlier->second)) {
            earlier_case.clear();
            break;
        }
        earlier_case = earlier->second;
        whats.push_back(fault.substr(0, colon));
    }
    if (!earlier_case.empty()) {
        std::cout << "FAIL " << heading << ": the same as in \"" << earlier_case << "\" (";
        for (std::size_t i = 0; i < whats.size(); ++i)
            std::cout << (i > 0 ? ", " : "") << whats[i];
        std::cout << ")\n";
        return;
    }
    std::cout << "FAIL " << heading << "\n    in " << folder.string() << "\n";
    for (const std::string &fault : faults) {
        const std::size_t colon = fault.find(": ");
        // emplace adds the difference only if it is new, and otherwise returns the entry that
        // names who showed it first. That can be this very case, when two of its faults differ in
        // the same way. The caller must pass the same map for all cases of a group.
        const auto earlier = shown.emplace(fault.substr(colon + 1), c.name);
        if (earlier.second)
            std::cout << "    " << fault << "\n";
        else
            std::cout << "    " << fault.substr(0, colon) << ": the same difference as in \""
                      << earlier.first->second << "\"\n";
    }
}

} // namespace fastastub_test
