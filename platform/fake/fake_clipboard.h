// An in-memory clipboard that behaves like the system one as capture sees
// it: formats offered together, blocks as the system holds them (text as
// UTF-16 units), an owner, privacy-mark formats, another application holding
// it open for a while, and a listener told of every change.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"

namespace stashwell {

struct FakeClipboardContent {
    // The Unicode text block's units exactly as held (with or without a
    // terminating zero).
    std::optional<std::u16string> text_units;
    std::optional<std::vector<std::string>> files;  // entries as offered, empty ones included
    std::optional<std::vector<unsigned char>> bitmap;
    std::optional<std::string> owner;  // the owner's executable path or name
    // Registered formats: present without readable data (nothing), or with a block.
    std::map<std::string, std::optional<std::vector<unsigned char>>> marks;

    static std::u16string units_of(const std::string& utf8, bool terminated = true);
};

class FakeClipboard {
public:
    // Another application puts `content` on the clipboard; the listener is told.
    void put(FakeClipboardContent content);
    // The same without telling the listener.
    void replace_silently(FakeClipboardContent content);
    // The owner quits where that empties the clipboard (X11): the content
    // goes, and the owner-gone listener (not the change listener) is told.
    void owner_quits();
    // Another application keeps the clipboard open for `duration`.
    void hold_for(std::chrono::milliseconds duration);
    FakeClipboardContent current();
    // What it holds, shared rather than copied (a change replaces it).
    std::shared_ptr<const FakeClipboardContent> held();

    void set_listener(std::function<void()> on_change);
    void set_owner_gone_listener(std::function<void()> on_gone);
    bool empty();
    std::unique_ptr<ClipboardReader> open();
    std::optional<std::string> owner();

private:
    std::mutex mutex_;
    std::shared_ptr<const FakeClipboardContent> content_ = std::make_shared<const FakeClipboardContent>();
    std::chrono::steady_clock::time_point held_until_{};
    std::function<void()> listener_;
    std::function<void()> gone_listener_;
};

}  // namespace stashwell
