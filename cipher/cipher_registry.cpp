// The registry of cipher classes: entries "name=description", Rijndael registered from the start.
#include <mutex>

#include "cipher/block_ciphers.h"
#include "cipher/cipher_base.h"

namespace quillamo::cipher {

namespace {
// Process-wide state: lock guards entries, which keep the order of first registration and hold at
// most one entry per class.
struct CipherRegistry {
    std::mutex lock;
    std::vector<TCipherClassEntry> entries;
};

std::string trimmed(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return std::string(s);
}

// The caller must hold r.lock. A name that trims to empty is taken from ClassName by dropping a
// leading 'T', then everything up to and including the first '_', so "TCipher_Rijndael" yields
// "Rijndael".
void add_locked(CipherRegistry& r, TCipherClass cipherClass, std::string_view name, std::string_view description) {
    std::string n = trimmed(name);
    if (n.empty()) {
        std::string_view cls = cipherClass->ClassName;
        if (!cls.empty() && cls.front() == 'T') cls.remove_prefix(1);
        if (auto at = cls.find('_'); at != std::string_view::npos) cls.remove_prefix(at + 1);
        n = std::string(cls);
    }
    std::string text = n + "=" + std::string(description);
    // Registering a class again replaces only its text; the entry keeps its place.
    for (auto& e : r.entries)
        if (e.Class == cipherClass) {
            e.Text = std::move(text);
            return;
        }
    r.entries.push_back({std::move(text), cipherClass});
}

CipherRegistry& cipher_registry() {
    // The initializer runs once even if first calls race, so the built-in entry exists before
    // anyone can take the lock.
    static CipherRegistry* r = [] {
        static CipherRegistry instance;
        add_locked(instance, &TCipher_Rijndael::Class, {}, {});
        return &instance;
    }();
    return *r;
}
}  // namespace

bool AddCipherClass(TCipherClass cipherClass, std::string_view name, std::string_view description) {
    if (!cipherClass) return false;
    auto& r = cipher_registry();
    std::lock_guard guard(r.lock);
    add_locked(r, cipherClass, name, description);
    return true;
}

std::vector<TCipherClassEntry> CipherClassList() {
    auto& r = cipher_registry();
    std::lock_guard guard(r.lock);
    // A copy, so callers read it without holding the lock.
    return r.entries;
}

}  // namespace quillamo::cipher
