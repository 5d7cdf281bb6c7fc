#include "fake_clipboard.h"

#include "capture/reading.h"
#include "text/unicode.h"

namespace stashwell {

namespace {

// A snapshot read while "open"; the clipboard may change meanwhile, as the
// real one cannot while open, so reading what it held when opened is the
// faithful model. The snapshot shares the held content (a change replaces
// it, never alters it) and, like the real blocks, each format is copied out
// once when read: a huge copy is not copied whole only to be opened.
class FakeReader : public ClipboardReader {
public:
    explicit FakeReader(std::shared_ptr<const FakeClipboardContent> content) : content_(std::move(content)) {}

    bool has_format(std::string_view name) override { return content_->marks.contains(std::string(name)); }
    std::optional<std::vector<unsigned char>> format_bytes(std::string_view name) override {
        auto it = content_->marks.find(std::string(name));
        if (it == content_->marks.end()) return std::nullopt;
        return it->second;
    }
    bool has_files() override { return content_->files.has_value(); }
    std::optional<std::vector<std::string>> files() override {
        if (!content_->files) return std::nullopt;
        std::vector<std::string> kept;
        for (const auto& f : *content_->files)
            if (!f.empty()) kept.push_back(f);
        return kept;
    }
    bool has_text() override { return content_->text_units.has_value(); }
    std::optional<std::string> text() override {
        if (!content_->text_units) return std::nullopt;
        return text_from_utf16_units(*content_->text_units);
    }
    std::optional<std::vector<unsigned char>> bitmap() override { return content_->bitmap; }

private:
    std::shared_ptr<const FakeClipboardContent> content_;
};

}  // namespace

std::u16string FakeClipboardContent::units_of(const std::string& utf8, bool terminated) {
    std::u16string units;
    // Room for the zero too: growing for it would copy a huge block once more.
    units.reserve(utf8.size() + (terminated ? 1 : 0));
    text::append_utf16(utf8, units);
    if (terminated) units.push_back(u'\0');
    return units;
}

void FakeClipboard::put(FakeClipboardContent content) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        content_ = std::make_shared<const FakeClipboardContent>(std::move(content));
        listener = listener_;
    }
    if (listener) listener();
}

void FakeClipboard::replace_silently(FakeClipboardContent content) {
    auto held = std::make_shared<const FakeClipboardContent>(std::move(content));
    std::lock_guard lock(mutex_);
    content_ = std::move(held);
}

void FakeClipboard::owner_quits() {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        content_ = std::make_shared<const FakeClipboardContent>();
        listener = gone_listener_;
    }
    if (listener) listener();
}

void FakeClipboard::set_owner_gone_listener(std::function<void()> on_gone) {
    std::lock_guard lock(mutex_);
    gone_listener_ = std::move(on_gone);
}

bool FakeClipboard::empty() {
    std::lock_guard lock(mutex_);
    return !content_->text_units && !content_->files && !content_->bitmap && content_->marks.empty();
}

void FakeClipboard::hold_for(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    held_until_ = std::chrono::steady_clock::now() + duration;
}

FakeClipboardContent FakeClipboard::current() {
    std::lock_guard lock(mutex_);
    return *content_;
}

std::shared_ptr<const FakeClipboardContent> FakeClipboard::held() {
    std::lock_guard lock(mutex_);
    return content_;
}

void FakeClipboard::set_listener(std::function<void()> on_change) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(on_change);
}

std::unique_ptr<ClipboardReader> FakeClipboard::open() {
    std::lock_guard lock(mutex_);
    if (std::chrono::steady_clock::now() < held_until_) return nullptr;
    return std::make_unique<FakeReader>(content_);
}

std::optional<std::string> FakeClipboard::owner() {
    std::lock_guard lock(mutex_);
    return content_->owner;
}

}  // namespace stashwell
