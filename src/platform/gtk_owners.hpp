// Owners of the GLib handles the shell borrows: a GObject reference, a GError, a g_malloc'd
// string or string list, a GBytes, a GVariant. No function body frees any of these by hand.
#pragma once
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace hx {

// One reference to a GObject: adopt() takes over a reference the caller got (transfer full),
// ref() adds one of its own (transfer none).
template <class T>
class GRef {
 public:
  GRef() = default;
  static GRef adopt(T* p) { GRef r; r.p_ = p; return r; }
  static GRef ref(T* p) { GRef r; r.p_ = p ? static_cast<T*>(g_object_ref(p)) : nullptr; return r; }
  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept { std::swap(p_, o.p_); return *this; }
  ~GRef() { if (p_) g_object_unref(p_); }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference over (for APIs that take ownership).
  T* release() { return std::exchange(p_, nullptr); }

 private:
  T* p_ = nullptr;
};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
// Pass `out()` where GLib wants a GError**.
class GErrorOwner {
 public:
  GError** out() { return &e_; }
  explicit operator bool() const { return e_ != nullptr; }
  std::string message() const { return e_ && e_->message ? e_->message : "unknown error"; }
  const GError* get() const { return e_; }
  ~GErrorOwner() { if (e_) g_error_free(e_); }

 private:
  GError* e_ = nullptr;
};

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GChars = std::unique_ptr<char, GFree>;

struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GStrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace hx
