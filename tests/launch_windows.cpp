// SPDX-License-Identifier: MIT
//
// Launching the tool on Windows (or under Wine, where this driver is itself a
// Windows program): its standard handles, the wait, and a file's identity.
#ifdef _WIN32

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver.hpp"

namespace fastastub_test {

// Wine's own calls, which Windows itself lacks: the Windows name of a Linux
// path, and the Linux name of a Windows one. Null where there is no Wine.
FARPROC wine_call(const char *name) { return GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name); }

// The Windows name of a Linux path, under Wine; empty elsewhere.
std::wstring dos_name(const std::string &unix_path)
{
    using dos_name_of = WCHAR *(CDECL *)(const char *);
    const FARPROC found = wine_call("wine_get_dos_file_name");
    if (found == nullptr)
        return {};
    WCHAR *name = reinterpret_cast<dos_name_of>(reinterpret_cast<void *>(found))(unix_path.c_str());
    if (name == nullptr)
        return {};
    std::wstring wide = name;
    HeapFree(GetProcessHeap(), 0, name);
    return wide;
}

// The Linux name of a Windows path, under Wine; empty elsewhere.
std::string unix_name(const fs::path &path)
{
    using unix_name_of = char *(CDECL *)(const WCHAR *);
    const FARPROC found = wine_call("wine_get_unix_file_name");
    if (found == nullptr)
        return {};
    char *name = reinterpret_cast<unix_name_of>(reinterpret_cast<void *>(found))(fs::absolute(path).c_str());
    if (name == nullptr)
        return {};
    std::string narrow = name;
    HeapFree(GetProcessHeap(), 0, name);
    return narrow;
}

bool on_linux() { return wine_call("wine_get_unix_file_name") != nullptr; }

// Wine shows the Linux file system, devices included, on a drive; on Windows
// itself there is no device that is always full.
std::string full_device_path() { return on_linux() ? "/dev/full" : ""; }

// Opened here, never by the tool: Wine tells a character device by its type.
std::string device_problem(const std::string &device)
{
    const std::wstring name = dos_name(device);
    const HANDLE handle = name.empty() ? INVALID_HANDLE_VALUE
                                       : CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return device + " cannot be opened: error " + std::to_string(GetLastError());
    const DWORD type = GetFileType(handle);
    CloseHandle(handle);
    if (type == FILE_TYPE_CHAR)
        return {};
    return device + " is not a character device (Windows file type " + std::to_string(type) +
           "; a tool run as root that replaced its output path may have left it; recreate it with mknod)";
}

void make_fifo(const fs::path &path) { throw std::logic_error("no FIFO on Windows: " + path.string()); }

bool dev_fd_names_descriptors() { return false; }

std::wstring widen(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

// Quotes one argument so that the child's start-up code splits it back out
// unchanged: backslashes count only where they precede a quote.
std::wstring quoted(const std::wstring &arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring quoted_arg = L"\"";
    for (auto it = arg.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            quoted_arg.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"')
            quoted_arg.append(backslashes * 2 + 1, L'\\');
        else
            quoted_arg.append(backslashes, L'\\');
        quoted_arg.push_back(*it);
    }
    quoted_arg.push_back(L'"');
    return quoted_arg;
}

// A handle this process owns, closed once, when it goes.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    Handle(Handle &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle &operator=(Handle &&other) noexcept
    {
        reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle() { reset(nullptr); }
    HANDLE get() const { return handle_; }
    void reset(HANDLE handle)
    {
        if (handle_ != nullptr)
            CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

// Starts a Linux program under Wine, which starts it as it starts any
// program, with the words given, each a Linux path or plain. Wine hands back
// no handle that can be waited on, so the caller waits for what it does.
bool start_linux_program(const std::string &program, const std::vector<std::string> &words)
{
    const std::wstring name = dos_name(program);
    if (name.empty())
        return false;
    std::wstring command_line = quoted(widen(program));
    for (const std::string &word : words)
        command_line += L" " + quoted(widen(word));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(name.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

// Whether the folder lists `path`, whatever it is; Wine lists a link to a
// device that it cannot open.
bool listed(const fs::path &path)
{
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    FindClose(search);
    return true;
}

// A Windows program makes no link that Linux follows, so under Wine the link
// is made by Linux's own ln.
void make_device_link(const std::string &device, const fs::path &link)
{
    if (!start_linux_program("/bin/ln", {"-s", "--", device, unix_name(link)}) ||
        !poll_until([&] { return listed(link); }))
        throw std::runtime_error("/bin/ln made no link to " + device + " at " + link.string());
}

// The C++ library's remove_all goes round for ever under Wine on a link to a
// device, which Wine cannot show; Linux's rm removes such a link, never what
// it points to.
void remove_folder(const fs::path &folder)
{
    if (!on_linux()) {
        fs::remove_all(folder);
        return;
    }
    // rm starts some time after the call returns: started for a folder that
    // is not there, it would remove the one that the caller makes next.
    if (!listed(folder))
        return;
    if (!start_linux_program("/bin/rm", {"-rf", "--", unix_name(folder)}) ||
        !poll_until([&] { return !listed(folder); }))
        throw std::runtime_error("/bin/rm could not remove " + folder.string());
}

// At the tool's first write of the report, the record must be closed: a
// parent that renames, removes or opens the file alone as soon as the report
// begins would meet a sharing violation otherwise.
void check_record_closed(std::vector<std::string> &faults, const Case &c)
{
    if (c.args.size() < 2)
        return;
    const Handle alone(
        CreateFileW(from_utf8(c.args[1]).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (alone.get() == nullptr && GetLastError() == ERROR_SHARING_VIOLATION)
        faults.push_back("the record is still open when the report begins (a sharing violation): it must be "
                         "closed first");
}

// The handles the child gets, and the ends of its pipes that stay here.
struct Plumbing {
    Handle child[4];    // standard input, output, error (descriptor 3 has no rows here); none where none
    Handle held_input;  // the writing end of an input pipe that nobody writes to
    Handle slow_reader; // the reading end of the slow reader's pipe
    fs::path slow_capture;
    std::string failure; // why the set-up failed, if it did
};

void set_up_stream(Plumbing &plumbing, int slot, Stream stream, const fs::path &capture)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    switch (stream) {
    case Stream::null_device:
        plumbing.child[slot] = Handle(
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, share, &inheritable, OPEN_EXISTING, 0, nullptr));
        break;
    case Stream::captured:
        plumbing.child[slot] =
            Handle(CreateFileW(capture.c_str(), GENERIC_WRITE, share, &inheritable, CREATE_ALWAYS, 0, nullptr));
        break;
    case Stream::held_open:
    case Stream::no_reader:
    case Stream::slow_reader:
        // The smallest buffer there is: the first write of the report
        // cannot be done until this side reads.
        if (!CreatePipe(&reader, &writer, &inheritable, stream == Stream::slow_reader ? 1 : 0)) {
            plumbing.failure = "no pipe: error " + std::to_string(GetLastError());
            return;
        }
        if (stream == Stream::held_open) {
            plumbing.child[slot] = Handle(reader);
            plumbing.held_input = Handle(writer);
            SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
        } else {
            plumbing.child[slot] = Handle(writer);
            if (stream == Stream::no_reader) {
                CloseHandle(reader);
            } else {
                plumbing.slow_reader = Handle(reader);
                plumbing.slow_capture = capture;
                SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
            }
        }
        return;
    default: // Stream::closed; the POSIX-only streams have no rows here
        return;
    }
    if (plumbing.child[slot].get() == nullptr)
        plumbing.failure = "could not open a stream for the child: error " + std::to_string(GetLastError());
}

std::string read_all(HANDLE pipe)
{
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    return bytes;
}

// Waits until the tool has begun its first write to the slow reader, which
// cannot finish until this side reads (Wine, like Windows, shows the bytes
// of a write that waits), or has ended.
void wait_for_first_write(HANDLE pipe, HANDLE process)
{
    poll_until([&] {
        DWORD available = 0;
        return !PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0 ||
               WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    });
}

Outcome launch(const Command &command, const Case &c, const Captures &captures, std::vector<std::string> &faults)
{
    Plumbing plumbing;
    if (!set_up_streams(plumbing, c, captures))
        return {"not started: " + plumbing.failure, {}, {}, {}};

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = plumbing.child[0].get();
    startup.hStdOutput = plumbing.child[1].get();
    startup.hStdError = plumbing.child[2].get();
    const std::vector<std::string> words = command.words(c.args);
    std::wstring command_line;
    for (const std::string &word : words)
        command_line += (command_line.empty() ? L"" : L" ") + quoted(widen(word));
    const std::wstring program = widen(words[0]);

    PROCESS_INFORMATION process{};
    // Wine answers a start that its server could not finish in time, as on a
    // loaded machine, with ERROR_INTERNAL_ERROR before the program has run
    // any code of its own; such a start is tried again, three times at most,
    // a little later each time.
    BOOL started = FALSE;
    DWORD start_error = 0;
    std::chrono::milliseconds pause{250};
    for (int attempt = 0; attempt < 4; ++attempt, pause *= 2) {
        started = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                 &startup, &process);
        start_error = GetLastError();
        if (started || start_error != ERROR_INTERNAL_ERROR)
            break;
        std::this_thread::sleep_for(pause);
    }
    for (Handle &handle : plumbing.child)
        handle.reset(nullptr);
    if (!started)
        return {"not started: error " + std::to_string(start_error), {}, {}, {}};
    const Handle tool(process.hProcess);
    const Handle thread(process.hThread);

    std::optional<Listing> at_first_write;
    if (plumbing.slow_reader.get() != nullptr) {
        wait_for_first_write(plumbing.slow_reader.get(), tool.get());
        at_first_write = entries_in(fs::current_path());
        check_record_closed(faults, c);
        write_file(plumbing.slow_capture, read_all(plumbing.slow_reader.get()));
    }

    const bool ended = WaitForSingleObject(tool.get(), static_cast<DWORD>(hang_limit.count() * 1000)) ==
                       WAIT_OBJECT_0;
    if (!ended) {
        TerminateProcess(tool.get(), 1);
        WaitForSingleObject(tool.get(), INFINITE);
    }
    if (at_first_write)
        check_order(faults, *at_first_write, entries_in(fs::current_path()));
    if (!ended)
        return {
            "still running after " + std::to_string(hang_limit.count()) + " s, so ended by the test", {}, {}, {}};
    DWORD code = 0;
    GetExitCodeProcess(tool.get(), &code);
    return {"exit " + std::to_string(code), {}, {}, {}};
}

// Windows keeps a file's identity in its volume's serial number and index.
FileIdentity identity(const fs::path &path)
{
    const Handle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (file.get() == nullptr || !GetFileInformationByHandle(file.get(), &info))
        return std::nullopt;
    return std::pair<std::uint64_t, std::uint64_t>{info.dwVolumeSerialNumber,
                                                   (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// Held open across the run, a file would keep the tool from removing it (a
// delete waits for the last handle), so nothing is held here; a tool that
// makes a new file under the name shows in its second hard link.
Holder::Holder(const fs::path &) {}
Holder::Holder(Holder &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
Holder::~Holder() = default;

} // namespace fastastub_test

#endif
