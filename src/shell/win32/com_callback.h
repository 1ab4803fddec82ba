#pragma once
// COM objects for WebView2's completion and event handlers, made from a
// lambda. MinGW has no WRL Callback(), and every handler interface is the
// same shape: IUnknown plus one Invoke, whose parameters are taken from the
// interface itself so a lambda of the wrong shape does not compile.
#include <windows.h>
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace quorin::win32 {

template <class Interface, class Method>
class ComCallback;

template <class Interface, class... Args>
class ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public Interface {
 public:
  ComCallback(const IID& iid, std::function<HRESULT(Args...)> function) : iid_(iid), function_(std::move(function)) {}

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  ~ComCallback() = default;
  const IID& iid_;
  std::function<HRESULT(Args...)> function_;
  std::atomic<ULONG> references_{1};
};

// A new handler object holding one reference, which the caller hands on or
// releases (wrap it in a ComPtr with Attach).
template <class Interface, class Function>
Interface* make_callback(const IID& iid, Function&& function) {
  using Callback = ComCallback<Interface, decltype(&Interface::Invoke)>;
  return new Callback(iid, std::forward<Function>(function));
}

}  // namespace quorin::win32
