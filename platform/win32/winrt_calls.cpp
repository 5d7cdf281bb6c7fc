// The Windows Runtime through its ABI: activation factories by class name,
// interfaces from winrt_interfaces.idl, and asynchronous operations waited
// for on the calling thread with a completion handler and an event.
#include "win32_internal.h"

// The interface ids of the headers below are defined here.
#include <initguid.h>

#include <roapi.h>
#include <shobjidl.h>
#include <winstring.h>

#include <cstdio>

#include "winrt.h"
#include "winrt_interfaces.h"

namespace stashwell::winrt {

namespace {

namespace am = ABI::Windows::ApplicationModel;
namespace wf = ABI::Windows::Foundation;
namespace store = ABI::Windows::Services::Store;
namespace storage = ABI::Windows::Storage;

// "what: the system's message (HRESULT 0x80040154)"; without a message,
// "what (HRESULT 0x80040154)".
std::string failure(std::string_view what, HRESULT result) {
    // Builds the text in three parts: the caller's label, the system's wording of the code when
    // FormatMessageW has one, and the code itself, so a code the system cannot describe still
    // yields the label and the code.
    std::string out(what);
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really the address of a pointer,
    // which is why &text is cast; the system allocates the text and n counts its characters
    // without the terminating zero.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&text), 0,
                                   nullptr);
    if (n > 0 && text) {
        std::string message = utf8_of(std::wstring_view(text, n));
        // System messages end in a period and a line break; trimming them lets the message sit
        // inside the sentence before the code in parentheses, and a message made only of such
        // characters adds nothing.
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                    message.back() == '.'))
            message.pop_back();
        if (!message.empty()) out += ": " + message;
    }
    // The buffer was allocated by the system for FormatMessageW, so it goes back through
    // LocalFree.
    if (text) LocalFree(text);
    char code[32];
    // Going through unsigned long prints a failing HRESULT as its eight hex digits rather than as
    // a negative number; 32 characters hold the fixed text plus those digits.
    std::snprintf(code, sizeof code, " (HRESULT 0x%08lX)", static_cast<unsigned long>(result));
    return out + code;
}

// One reference to a COM object, released at the end of its scope.
template <class T>
class Ref {
public:
    // Holds one reference handed in through out() or out_void(); copying is deleted, so that
    // reference is released once, by this holder.
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p_) p_->Release();
    }
    // These give the slot an API call writes a new pointer into; they are meant for an empty
    // holder, as a pointer already held would be overwritten without Release.
    T** out() { return &p_; }
    void** out_void() { return reinterpret_cast<void**>(&p_); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// Owns one HSTRING, either built from a wide string (result() says whether that worked) or filled
// by an API through out(), and deletes it at the end of its scope.
class HString {
public:
    explicit HString(const std::wstring& text) {
        result_ = WindowsCreateString(text.c_str(), static_cast<UINT32>(text.size()), &value_);
    }
    HString() = default;
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;
    ~HString() { WindowsDeleteString(value_); }
    HRESULT result() const { return result_; }
    HSTRING get() const { return value_; }
    HSTRING* out() { return &value_; }
    // Copies the text out by its stored length; a null raw buffer is replaced by an empty literal,
    // so a null HSTRING reads as an empty string.
    std::wstring text() const {
        UINT32 length = 0;
        const wchar_t* raw = WindowsGetStringRawBuffer(value_, &length);
        return std::wstring(raw ? raw : L"", length);
    }

private:
    HSTRING value_ = nullptr;
    HRESULT result_ = S_OK;
};

// The Runtime on this thread for one call: the multithreaded apartment,
// unless the thread already lives in another one (then it stays as it is).
class Apartment {
public:
    // RoInitialize answers S_OK or S_FALSE when it took effect on this thread, both needing a
    // matching RoUninitialize, and RPC_E_CHANGED_MODE when the thread already lives in a
    // single-threaded apartment.
    Apartment() : result_(RoInitialize(RO_INIT_MULTITHREADED)) {}
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
    ~Apartment() {
        // Only an initialisation that succeeded is undone, so a thread that stays in its own
        // apartment keeps its count balanced.
        if (SUCCEEDED(result_)) RoUninitialize();
    }
    // A thread in another apartment can still make the calls, so that failure counts as usable.
    bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
    HRESULT result() const { return result_; }

private:
    HRESULT result_;
};

template <class Statics>
HRESULT activation_factory(const wchar_t* class_name, const IID& iid, Ref<Statics>& out) {
    // The class name must travel as an HSTRING; a failure to build it is returned before any
    // factory is asked for.
    HString name{std::wstring(class_name)};
    if (FAILED(name.result())) return name.result();
    return RoGetActivationFactory(name.get(), iid, out.out_void());
}

// COM objects end through Release, never through a pointer to their
// interface, which has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The completion handler of one asynchronous operation: records the status
// and sets an event the calling thread waits on.
template <class Logical>
class Completion final : public wf::IAsyncOperationCompletedHandler<Logical> {
public:
    // A manual-reset event created unsignalled: once Invoke sets it, it stays set, so a wait that
    // begins after completion still returns at once. A null event is checked by wait_for.
    explicit Completion(const IID& iid) : iid_(iid), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // Agile: Windows may call it from any thread.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_) || IsEqualIID(iid, IID_IAgileObject)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Interlocked counting, because the Runtime may add and drop references on its own threads
    // while the caller still holds one.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        // The object deletes itself when the last reference goes, which is why the destructor is
        // private and only Release can end it.
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Invoke(wf::IAsyncOperation<Logical>*, AsyncStatus status) override {
        // The status is stored before the event is set, so the waiting thread reads the final
        // status once its wait returns.
        status_ = status;
        SetEvent(event_);
        return S_OK;
    }

    HANDLE event() const { return event_; }
    AsyncStatus status() const { return status_; }

private:
    ~Completion() {
        if (event_) CloseHandle(event_);
    }
    // Starts at 1 for the reference wait_for holds and drops with its final Release.
    LONG refs_ = 1;
    IID iid_;
    HANDLE event_;
    volatile AsyncStatus status_ = Started;
};
#pragma GCC diagnostic pop


// Waits (without a time limit: the user may keep a Store box open as long
// as they like) for `operation` and takes its results.
template <class Logical, class Result>
HRESULT wait_for(wf::IAsyncOperation<Logical>* operation, const IID& handler_iid, Result* results) {
    // Made on the heap with one reference owned here; the operation keeps its own through
    // put_Completed.
    auto* done = new Completion<Logical>(handler_iid);
    if (!done->event()) {
        // Without an event there is nothing to wait on, so the handler is released and the
        // thread's last error becomes the HRESULT.
        done->Release();
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // If registering the handler fails, nothing is awaited and that failure is returned as it is.
    HRESULT result = operation->put_Completed(done);
    if (SUCCEEDED(result)) {
        WaitForSingleObject(done->event(), INFINITE);
        const AsyncStatus status = done->status();
        // Only a completed operation has results. Canceled maps to E_ABORT and any other status to
        // E_FAIL, unless IAsyncInfo reports a failing error code, which then wins; an Error whose
        // ErrorCode reads S_OK yields E_FAIL.
        if (status == Completed) {
            result = operation->GetResults(results);
        } else {
            result = status == Canceled ? E_ABORT : E_FAIL;
            Ref<IAsyncInfo> info;
            if (SUCCEEDED(operation->QueryInterface(IID_IAsyncInfo, info.out_void()))) {
                HRESULT code = S_OK;
                if (SUCCEEDED(info->get_ErrorCode(&code)) && FAILED(code)) result = code;
            }
        }
    }
    // Drops the reference taken at creation; the handler lives on while the operation still holds
    // its own.
    done->Release();
    return result;
}

std::expected<void, std::string> start_runtime(const Apartment& apartment) {
    // Turns the apartment's outcome into the error each public call returns before touching any
    // Runtime class.
    if (apartment.usable()) return {};
    return std::unexpected(failure("the Windows Runtime could not be started", apartment.result()));
}

// StartupTask.GetAsync(task_id), waited for.
HRESULT look_up_task(const std::string& task_id, Ref<am::IStartupTask>& task) {
    // Takes the StartupTask statics, asks GetAsync for the task with this id and waits; on success
    // the task's interface is written straight into the caller's holder.
    Ref<am::IStartupTaskStatics> statics;
    HRESULT result = activation_factory(RuntimeClass_Windows_ApplicationModel_StartupTask,
                                        IID___x_ABI_CWindows_CApplicationModel_CIStartupTaskStatics, statics);
    if (FAILED(result)) return result;
    HString id{wide(task_id)};
    if (FAILED(id.result())) return id.result();
    Ref<wf::IAsyncOperation<am::StartupTask*>> lookup;
    result = statics->GetAsync(id.get(), lookup.out());
    if (FAILED(result)) return result;
    return wait_for(lookup.get(), IID___FIAsyncOperationCompletedHandler_1_Windows__CApplicationModel__CStartupTask,
                    task.out());
}

std::expected<Ref<am::IStartupTask>*, std::string> task_or_error(const std::string& task_id,
                                                                  Ref<am::IStartupTask>& task) {
    // A lookup can succeed yet yield no task, so a null result becomes its own error, without an
    // HRESULT.
    const HRESULT result = look_up_task(task_id, task);
    if (FAILED(result)) return std::unexpected(failure("the startup task " + task_id + " was not found", result));
    if (!task.get()) return std::unexpected(std::string("the startup task " + task_id + " was not found"));
    // The pointer returned only marks success; callers keep using their own holder.
    return &task;
}

// Casts through int, so it holds only while the platform's StartupTaskState uses the same numbers
// as the Runtime's.
StartupTaskState state_of(am::StartupTaskState state) { return static_cast<StartupTaskState>(static_cast<int>(state)); }

}  // namespace

std::expected<StartupTaskState, std::string> startup_task_state(const std::string& task_id) {
    // The apartment is declared before every Ref, so locals are destroyed in reverse order and
    // each reference is released before RoUninitialize runs.
    Apartment apartment;
    if (auto ok = start_runtime(apartment); !ok) return std::unexpected(ok.error());
    Ref<am::IStartupTask> task;
    if (auto found = task_or_error(task_id, task); !found) return std::unexpected(found.error());
    am::StartupTaskState state{};
    const HRESULT result = task->get_State(&state);
    if (FAILED(result)) return std::unexpected(failure("the startup task's state could not be read", result));
    return state_of(state);
}

std::expected<StartupTaskState, std::string> request_enable_startup_task(const std::string& task_id) {
    Apartment apartment;
    if (auto ok = start_runtime(apartment); !ok) return std::unexpected(ok.error());
    Ref<am::IStartupTask> task;
    if (auto found = task_or_error(task_id, task); !found) return std::unexpected(found.error());
    Ref<wf::IAsyncOperation<am::StartupTaskState>> request;
    // The state is read only if the request started and then completed; a failure at either step
    // is reported under one message.
    HRESULT result = task->RequestEnableAsync(request.out());
    am::StartupTaskState state{};
    if (SUCCEEDED(result))
        result = wait_for(request.get(), IID___FIAsyncOperationCompletedHandler_1_StartupTaskState, &state);
    if (FAILED(result)) return std::unexpected(failure("the startup task could not be enabled", result));
    return state_of(state);
}

std::expected<void, std::string> disable_startup_task(const std::string& task_id) {
    Apartment apartment;
    if (auto ok = start_runtime(apartment); !ok) return std::unexpected(ok.error());
    Ref<am::IStartupTask> task;
    if (auto found = task_or_error(task_id, task); !found) return std::unexpected(found.error());
    // Disable acts on the task directly, with no operation to wait for.
    const HRESULT result = task->Disable();
    if (FAILED(result)) return std::unexpected(failure("the startup task could not be disabled", result));
    return {};
}

std::expected<bool, std::string> package_is_store_signed() {
    Apartment apartment;
    if (auto ok = start_runtime(apartment); !ok) return std::unexpected(ok.error());
    Ref<am::IPackageStatics> statics;
    // Each step runs only if every step before it succeeded, so the HRESULT reported is the first
    // that failed.
    HRESULT result = activation_factory(RuntimeClass_Windows_ApplicationModel_Package,
                                        IID___x_ABI_CWindows_CApplicationModel_CIPackageStatics, statics);
    Ref<am::IPackage> package;
    if (SUCCEEDED(result)) result = statics->get_Current(package.out());
    Ref<am::IPackage4> package4;
    if (SUCCEEDED(result)) result = package->QueryInterface(IID___x_ABI_CWindows_CApplicationModel_CIPackage4,
                                                            package4.out_void());
    am::PackageSignatureKind kind{};
    if (SUCCEEDED(result)) result = package4->get_SignatureKind(&kind);
    if (FAILED(result)) return std::unexpected(failure("the package's signature could not be read", result));
    // Any signature kind other than Store answers false, not an error.
    return kind == am::PackageSignatureKind_Store;
}

std::expected<std::filesystem::path, std::string> local_folder_path() {
    Apartment apartment;
    if (auto ok = start_runtime(apartment); !ok) return std::unexpected(ok.error());
    Ref<storage::IApplicationDataStatics> statics;
    HRESULT result = activation_factory(RuntimeClass_Windows_Storage_ApplicationData,
                                        IID___x_ABI_CWindows_CStorage_CIApplicationDataStatics, statics);
    Ref<storage::IApplicationData> data;
    if (SUCCEEDED(result)) result = statics->get_Current(data.out());
    Ref<storage::IStorageFolder> folder;
    if (SUCCEEDED(result)) result = data->get_LocalFolder(folder.out());
    Ref<storage::IStorageItem> item;
    // The folder's path is read through IStorageItem, so the folder is queried for that interface
    // first.
    if (SUCCEEDED(result))
        result = folder->QueryInterface(IID___x_ABI_CWindows_CStorage_CIStorageItem, item.out_void());
    HString path;
    if (SUCCEEDED(result)) result = item->get_Path(path.out());
    if (FAILED(result)) return std::unexpected(failure("the package's local folder is unknown", result));
    // The HSTRING is copied into a wide string, and the path is built from that.
    return std::filesystem::path(path.text());
}

std::expected<std::string, std::string> request_rate_and_review(uint64_t owner) {
    Apartment apartment;
    if (auto ok = start_runtime(apartment); !ok) return std::unexpected(ok.error());
    Ref<store::IStoreContextStatics> statics;
    HRESULT result = activation_factory(RuntimeClass_Windows_Services_Store_StoreContext,
                                        IID___x_ABI_CWindows_CServices_CStore_CIStoreContextStatics, statics);
    Ref<store::IStoreContext> context;
    if (SUCCEEDED(result)) result = statics->GetDefault(context.out());
    if (FAILED(result)) return std::unexpected(failure("the Store could not be reached", result));
    // A desktop program must name the window the Store's box belongs to.
    Ref<IInitializeWithWindow> with_window;
    result = context->QueryInterface(IID_IInitializeWithWindow, with_window.out_void());
    // The handle arrives as a number and is turned back through uintptr_t; tying happens before
    // the request call, so the box opens with this owner.
    if (SUCCEEDED(result)) result = with_window->Initialize(reinterpret_cast<HWND>(static_cast<uintptr_t>(owner)));
    if (FAILED(result)) return std::unexpected(failure("the Store's box could not be tied to the window", result));
    Ref<store::IStoreContext4> context4;
    result = context->QueryInterface(IID___x_ABI_CWindows_CServices_CStore_CIStoreContext4, context4.out_void());
    Ref<wf::IAsyncOperation<store::StoreRateAndReviewResult*>> request;
    // RequestRateAndReviewAppAsync is reached through IStoreContext4; a context without it fails
    // at the query, and that HRESULT is reported.
    if (SUCCEEDED(result)) result = context4->RequestRateAndReviewAppAsync(request.out());
    Ref<store::IStoreRateAndReviewResult> answer;
    if (SUCCEEDED(result))
        result = wait_for(request.get(),
                          IID___FIAsyncOperationCompletedHandler_1_Windows__CServices__CStore__CStoreRateAndReviewResult,
                          answer.out());
    if (FAILED(result)) return std::unexpected(failure("the Store's rating box failed", result));
    // A completed operation can still hand back no result object.
    if (!answer.get()) return std::unexpected(std::string("the Store's rating box gave no answer"));
    store::StoreRateAndReviewStatus status{};
    result = answer->get_Status(&status);
    if (FAILED(result)) return std::unexpected(failure("the Store's answer could not be read", result));
    // Error and any status not listed fall through to the extended error check.
    switch (status) {
    case store::StoreRateAndReviewStatus_Succeeded: return std::string("succeeded");
    case store::StoreRateAndReviewStatus_CanceledByUser: return std::string("canceledByUser");
    case store::StoreRateAndReviewStatus_NetworkError: return std::string("networkError");
    default: break;
    }
    HRESULT extended = S_OK;
    // A failing extended error still comes back as a success value, e.g. "error: <system message>
    // (HRESULT …)"; without one the answer is plain "error".
    if (SUCCEEDED(answer->get_ExtendedError(&extended)) && FAILED(extended))
        return failure("error", extended);
    return std::string("error");
}

}  // namespace stashwell::winrt
