// The Windows Runtime parts: the interface ids widl made from our IDL are
// the Windows SDK's, and without package identity (as under Wine) each part
// answers an error, which the core reads as "off" / "not the Store".
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <initguid.h>

#include <gtest/gtest.h>

#include <cwctype>

#include "win32_platform.h"
#include "win32_test_support.h"
#include "winrt.h"
#include "winrt_interfaces.h"

namespace stashwell {
namespace {

std::string iid_text(const IID& iid) {
    wchar_t text[40];
    const int n = StringFromGUID2(iid, text, 40);
    std::string out;
    for (int i = 1; i + 2 < n; ++i) out.push_back(static_cast<char>(std::towlower(text[i])));  // no braces
    return out;
}

TEST(WindowsRuntimeInterfaces, IdsAreThoseOfTheWindowsSdk) {
    // Recorded from the Windows SDK's Windows.ApplicationModel.idl,
    // windows.storage.idl and windows.services.store.idl, and for the
    // parameterized ones from the SDK's generated headers.
    struct Recorded {
        const char* name;
        const IID& iid;
        const char* sdk;
    };
    const Recorded table[] = {
        {"IStartupTask", IID___x_ABI_CWindows_CApplicationModel_CIStartupTask, "f75c23c8-b5f2-4f6c-88dd-36cb1d599d17"},
        {"IStartupTaskStatics", IID___x_ABI_CWindows_CApplicationModel_CIStartupTaskStatics,
         "ee5b60bd-a148-41a7-b26e-e8b88a1e62f8"},
        {"IPackage", IID___x_ABI_CWindows_CApplicationModel_CIPackage, "163c792f-bd75-413c-bf23-b1fe7b95d825"},
        {"IPackage4", IID___x_ABI_CWindows_CApplicationModel_CIPackage4, "65aed1ae-b95b-450c-882b-6255187f397e"},
        {"IPackageStatics", IID___x_ABI_CWindows_CApplicationModel_CIPackageStatics,
         "4e534bdf-2960-4878-97a4-9624deb72f2d"},
        {"IApplicationData", IID___x_ABI_CWindows_CStorage_CIApplicationData, "c3da6fb7-b744-4b45-b0b8-223a0938d0dc"},
        {"IApplicationDataStatics", IID___x_ABI_CWindows_CStorage_CIApplicationDataStatics,
         "5612147b-e843-45e3-94d8-06169e3c8e17"},
        {"IStorageFolder", IID___x_ABI_CWindows_CStorage_CIStorageFolder, "72d1cb78-b3ef-4f75-a80b-6fd9dae2944b"},
        {"IStorageItem", IID___x_ABI_CWindows_CStorage_CIStorageItem, "4207a996-ca2f-42f7-bde8-8b10457a7f30"},
        {"IStoreContext", IID___x_ABI_CWindows_CServices_CStore_CIStoreContext, "ac98b6be-f4fd-4912-babd-5035e5e8bcab"},
        {"IStoreContext4", IID___x_ABI_CWindows_CServices_CStore_CIStoreContext4,
         "af9c6f69-bea1-4bf4-8e74-ae03e206c6b0"},
        {"IStoreContextStatics", IID___x_ABI_CWindows_CServices_CStore_CIStoreContextStatics,
         "9c06ee5f-15c0-4e72-9330-d6191cebd19c"},
        {"IStoreRateAndReviewResult", IID___x_ABI_CWindows_CServices_CStore_CIStoreRateAndReviewResult,
         "9d209d56-a6b5-4121-9b61-ee6d0fbdbdbb"},
        {"IAsyncOperation<StartupTask>", IID___FIAsyncOperation_1_Windows__CApplicationModel__CStartupTask,
         "cbec7a4e-a046-5330-873d-0fce228792fa"},
        {"AsyncOperationCompletedHandler<StartupTask>",
         IID___FIAsyncOperationCompletedHandler_1_Windows__CApplicationModel__CStartupTask,
         "741f7697-2452-5c80-83c6-3b6f822b904c"},
        {"IAsyncOperation<StartupTaskState>", IID___FIAsyncOperation_1_StartupTaskState,
         "5239a934-80e2-518f-b819-1f316f379a3f"},
        {"AsyncOperationCompletedHandler<StartupTaskState>", IID___FIAsyncOperationCompletedHandler_1_StartupTaskState,
         "70a0bf67-19e8-5a86-a32e-3c9863825a04"},
        {"IAsyncOperation<StoreRateAndReviewResult>",
         IID___FIAsyncOperation_1_Windows__CServices__CStore__CStoreRateAndReviewResult,
         "844673ec-3402-5a20-becf-e92c3f9681ea"},
        {"AsyncOperationCompletedHandler<StoreRateAndReviewResult>",
         IID___FIAsyncOperationCompletedHandler_1_Windows__CServices__CStore__CStoreRateAndReviewResult,
         "ee12d599-9dbd-5e46-a46f-0223b8492761"},
        {"IAsyncOperation<boolean>", IID___FIAsyncOperation_1_boolean, "cdb5efb3-5788-509d-9be1-71ccb8a3362a"},
    };
    for (const auto& recorded : table) EXPECT_EQ(iid_text(recorded.iid), recorded.sdk) << recorded.name;
}

template <class T>
std::string error_of(const std::expected<T, std::string>& result) {
    return result ? std::string("(no error)") : result.error();
}

// What Windows answers a program without package identity for each class;
// Wine answers it for every class it does not have.
constexpr char k_class_not_registered[] = "(HRESULT 0x80040154)";

TEST(WindowsRuntimeUnpackaged, EachPartAnswersAnError) {
    // Through the ABI: every class is looked up, and none is there.
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"StartupTask.GetAsync + State", error_of(winrt::startup_task_state("StashwellStartup"))},
        {"StartupTask.RequestEnableAsync", error_of(winrt::request_enable_startup_task("StashwellStartup"))},
        {"StartupTask.Disable", error_of(winrt::disable_startup_task("StashwellStartup"))},
        {"Package.Current.SignatureKind", error_of(winrt::package_is_store_signed())},
        {"ApplicationData.Current.LocalFolder", error_of(winrt::local_folder_path())},
        {"StoreContext.RequestRateAndReviewAppAsync", error_of(winrt::request_rate_and_review(0))},
    };
    for (const auto& [part, error] : failures)
        EXPECT_NE(error.find(k_class_not_registered), std::string::npos) << part << ": " << error;

    // The backend's members, as the core calls them: unpackaged, no Store,
    // and every packaged-only member fails (the core reads that as "off").
    Win32Platform platform(Win32Options{.data_folder = test::test_folder(L"winrt")});
    EXPECT_EQ(platform.package_kind(), PackageKind::none);
    EXPECT_FALSE(platform.package_local_folder());
    EXPECT_FALSE(platform.startup_task_state("StashwellStartup"));
    EXPECT_FALSE(platform.request_enable_startup_task("StashwellStartup"));
    EXPECT_FALSE(platform.disable_startup_task("StashwellStartup"));
    EXPECT_FALSE(platform.request_store_rating());
}

TEST(WindowsRuntimeUnpackaged, WorksFromAThreadThatAlreadyChoseItsApartment) {
    // The UI thread is single-threaded for OLE; a call made there must not
    // fail for that reason (nor leave the thread changed).
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const auto state = winrt::startup_task_state("StashwellStartup");
    ASSERT_FALSE(state);
    EXPECT_NE(state.error().find(k_class_not_registered), std::string::npos) << state.error();
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);  // still single-threaded
    CoUninitialize();
    CoUninitialize();
}

}  // namespace
}  // namespace stashwell
