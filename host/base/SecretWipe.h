#pragma once
// Wiping secrets (PINs, passwords, replies that carry them) in place before their memory is reused.
// The writes are never optimised away.
#include <cstddef>
#include <string>

#include <json/value.h>

namespace OrvalisLibrary {

void wipeSecret(void* data, std::size_t size) noexcept;
// The characters of the text (its whole capacity), then the text is emptied.
void wipeSecret(std::string& text) noexcept;
void wipeSecret(std::wstring& text) noexcept;
// Every string held by the value, its members and elements, in place; the value keeps its shape.
// Only for values parsed from text or built from std::string (never from a static string).
void wipeSecret(Json::Value& value) noexcept;

// A text that is wiped when it goes.
class WipedString {
public:
    WipedString() = default;
    explicit WipedString(std::string text) : text_(std::move(text)) {}
    WipedString(const char* data, std::size_t size) : text_(data, size) {}
    WipedString(const WipedString&) = delete;
    WipedString& operator=(const WipedString&) = delete;
    ~WipedString() { wipeSecret(text_); }

    std::string& get() noexcept { return text_; }
    const std::string& get() const noexcept { return text_; }

private:
    std::string text_;
};

// A wide text (a password as the repositories take it) that is wiped when it goes.
class WipedWideString {
public:
    WipedWideString() = default;
    explicit WipedWideString(std::wstring text) : text_(std::move(text)) {}
    WipedWideString(const WipedWideString&) = delete;
    WipedWideString& operator=(const WipedWideString&) = delete;
    ~WipedWideString() { wipeSecret(text_); }

    std::wstring& get() noexcept { return text_; }
    const std::wstring& get() const noexcept { return text_; }

private:
    std::wstring text_;
};

} // namespace OrvalisLibrary
