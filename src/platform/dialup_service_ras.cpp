#include "dialup_service_ras.h"

// winsock2.h and windows.h come before the headers that build on them.
#include <winsock2.h>

#include <windows.h>

#include <netlistmgr.h>
#include <ras.h>
#include <raserror.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "wide_text.h"

namespace courlane {

namespace {

// Lists the entry names of a remote-access enumeration (RasEnumEntriesW or
// RasEnumConnectionsW), growing its room as the system asks.
template <typename TRecord, typename TEnum>
bool RasNames(TEnum enumerate, std::vector<std::string>& names) {
    std::vector<TRecord> records(1);
    DWORD rc = ERROR_BUFFER_TOO_SMALL;
    DWORD count = 0;
    for (int attempt = 0; attempt < 5 && rc == ERROR_BUFFER_TOO_SMALL; ++attempt) {
        records[0].dwSize = sizeof(TRecord);
        DWORD size = static_cast<DWORD>(records.size() * sizeof(TRecord));
        rc = enumerate(records.data(), &size, &count);
        if (rc == ERROR_BUFFER_TOO_SMALL)
            records.resize(size / sizeof(TRecord) + 1);
    }
    if (rc != ERROR_SUCCESS)
        return false;
    for (DWORD i = 0; i < count && i < records.size(); ++i)
        names.push_back(Narrow(records[i].szEntryName));
    return true;
}

bool RasPhoneBook(std::vector<std::string>& names) {
    return RasNames<RASENTRYNAMEW>(
        [](RASENTRYNAMEW* records, DWORD* size, DWORD* count) {
            return ::RasEnumEntriesW(nullptr, nullptr, records, size, count);
        },
        names);
}

bool RasConnected(std::vector<std::string>& names) {
    return RasNames<RASCONNW>(
        [](RASCONNW* records, DWORD* size, DWORD* count) {
            return ::RasEnumConnectionsW(records, size, count);
        },
        names);
}

// Releases a COM interface when it goes out of scope.
template <typename T>
struct TComRef {
    T* p = nullptr;
    ~TComRef() {
        if (p != nullptr)
            p->Release();
    }
};

// The names of the networks of the Network List Manager that which selects.
bool NetworkNames(NLM_ENUM_NETWORK which, std::vector<std::string>& names) {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(init))
        return false;
    bool ok = false;
    {
        TComRef<INetworkListManager> manager;
        TComRef<IEnumNetworks> networks;
        if (SUCCEEDED(::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                                         __uuidof(INetworkListManager),
                                         reinterpret_cast<void**>(&manager.p))) &&
            SUCCEEDED(manager.p->GetNetworks(which, &networks.p)) && networks.p != nullptr) {
            ok = true;
            for (;;) {
                TComRef<INetwork> network;
                ULONG fetched = 0;
                if (networks.p->Next(1, &network.p, &fetched) != S_OK || fetched == 0)
                    break;
                BSTR name = nullptr;
                if (SUCCEEDED(network.p->GetName(&name)) && name != nullptr)
                    names.push_back(Narrow(std::wstring(name, ::SysStringLen(name))));
                ::SysFreeString(name);
            }
        }
    }
    ::CoUninitialize();
    return ok;
}

}  // namespace

struct TRasDialUpService::TShared {
    std::mutex Lock;
    std::condition_variable Wake;  // a list is read, or Interrupt ran
    bool Interrupted = false;
    bool Busy = false;                                // a reading thread is in the service's call
    std::chrono::steady_clock::time_point BusySince;  // when it went in
};

TRasDialUpService::TRasDialUpService() : Shared(std::make_shared<TShared>()) {}

TRasDialUpService::~TRasDialUpService() {
    Interrupt();
}

void TRasDialUpService::Interrupt() {
    {
        std::lock_guard<std::mutex> lock(Shared->Lock);
        Shared->Interrupted = true;
    }
    Shared->Wake.notify_all();
}

bool TRasDialUpService::RunBounded(const TQuery& query, std::vector<std::string>& names) {
    // What the reading thread hands over; it may finish after the caller has gone.
    struct TResult {
        bool Done = false;
        bool Ok = false;
        std::vector<std::string> Names;
    };
    using Clock = std::chrono::steady_clock;
    const auto timeout = std::chrono::milliseconds(CallTimeoutMs);
    const Clock::time_point deadline = Clock::now() + timeout;
    auto result = std::make_shared<TResult>();
    std::shared_ptr<TShared> shared = Shared;
    std::unique_lock<std::mutex> lock(shared->Lock);
    // One reading thread at a time: a call that is under way is waited for, within this call's
    // own time; one that has outlasted its time is hung in the service, and no second thread
    // joins it there.
    while (shared->Busy && !shared->Interrupted) {
        if (Clock::now() - shared->BusySince >= timeout ||
            shared->Wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            return false;
        }
    }
    if (shared->Interrupted)
        return false;
    shared->Busy = true;
    shared->BusySince = Clock::now();
    try {
        std::thread([shared, result, query] {
            std::vector<std::string> found;
            bool ok = false;
            try {
                ok = query(found);
            } catch (...) {
            }
            {
                std::lock_guard<std::mutex> done(shared->Lock);
                result->Ok = ok;
                result->Names = std::move(found);
                result->Done = true;
                shared->Busy = false;
            }
            shared->Wake.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        shared->Busy = false;
        return false;  // no thread to read with
    }
    shared->Wake.wait_until(lock, deadline, [&] { return result->Done || shared->Interrupted; });
    if (!result->Done || shared->Interrupted || !result->Ok)
        return false;
    names.insert(names.end(), result->Names.begin(), result->Names.end());
    return true;
}

bool TRasDialUpService::ActiveConnections(std::vector<std::string>& names) {
    names.clear();
    return RunBounded(
        [](std::vector<std::string>& found) {
            const bool ras = RasConnected(found);
            const bool networks = NetworkNames(NLM_ENUM_NETWORK_CONNECTED, found);
            return ras || networks;
        },
        names);
}

bool TRasDialUpService::PhoneBookEntries(std::vector<std::string>& names) {
    names.clear();
    return RunBounded(
        [](std::vector<std::string>& found) {
            const bool ras = RasPhoneBook(found);
            const bool networks = NetworkNames(NLM_ENUM_NETWORK_ALL, found);
            return ras || networks;
        },
        names);
}

}  // namespace courlane
