// The Windows Runtime calls of the Windows backend, through the ABI
// (RoGetActivationFactory and the interfaces of winrt_interfaces.idl).
// Each call initialises the Runtime on the calling thread for its own
// length, and waits there for the asynchronous operations it starts.
// Without package identity Windows (and Wine) has none of these classes
// for the program, and each answers an error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "platform.h"

namespace stashwell::winrt {

// Windows.ApplicationModel.StartupTask.GetAsync(task_id), then State,
// RequestEnableAsync (the state it ends in) or Disable.
std::expected<StartupTaskState, std::string> startup_task_state(const std::string& task_id);
std::expected<StartupTaskState, std::string> request_enable_startup_task(const std::string& task_id);
std::expected<void, std::string> disable_startup_task(const std::string& task_id);

// Package.Current.SignatureKind (IPackage4) is Store.
std::expected<bool, std::string> package_is_store_signed();

// ApplicationData.Current.LocalFolder.Path.
std::expected<std::filesystem::path, std::string> local_folder_path();

// StoreContext.GetDefault(), tied to the window `owner` (IInitializeWithWindow),
// then RequestRateAndReviewAppAsync; answers the status the Store gave
// ("succeeded", "canceledByUser", "networkError", "error", with the extended
// error's code where there is one). Blocks until the box is closed.
std::expected<std::string, std::string> request_rate_and_review(uint64_t owner);

}  // namespace stashwell::winrt
