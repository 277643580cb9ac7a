/*
 * Registers a made-up COM port device through SetupAPI, then looks for it by device name in what
 * listPorts() returns. RegisteredPort's scope is the window in which the port exists: its
 * constructor registers the device and its destructor removes it, so a listing has to be taken
 * inside that scope to see it. Where registration fails, the tests skip rather than fail.
 */
#include <windows.h>

#include <devpropdef.h>
#include <setupapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <vector>

#include "serial/setupapi_keys.h"
#include "tavrin/usb/list_ports.h"

// Exported by setupapi since Windows Vista, but not declared by every MinGW's setupapi.h.
extern "C" WINBOOL WINAPI SetupDiSetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA info,
                                                    const DEVPROPKEY* key, DEVPROPTYPE type,
                                                    const PBYTE buffer, DWORD size, DWORD flags);

namespace tavrin::usb {
namespace {

// A USB COM port device registered in the device registry for the test's length, as a driver
// installation would leave it. Registering needs administrator rights on Windows; Wine grants
// them.
class RegisteredPort {
 public:
  // Stops at the first step that fails and records how far it got in the flags, which the
  // destructor and ready() then go by.
  RegisteredPort(const wchar_t* instance_id, const wchar_t* port_name, const wchar_t* product) {
    set_ = ::SetupDiCreateDeviceInfoList(&kPortsClass, nullptr);
    info_.cbSize = sizeof(info_);
    // Each call needs the one before it: the device element lives in the set, and only registering
    // that element makes it known outside the set.
    if (set_ == INVALID_HANDLE_VALUE ||
        !::SetupDiCreateDeviceInfoW(set_, instance_id, &kPortsClass, nullptr, nullptr, 0, &info_) ||
        !::SetupDiRegisterDeviceInfo(set_, &info_, 0, nullptr, nullptr, nullptr)) {
      return;
    }
    registered_ = true;
    HKEY key =
        ::SetupDiCreateDevRegKeyW(set_, &info_, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    // This call reports failure as INVALID_HANDLE_VALUE, not null. registered_ is already true
    // here, so the destructor still removes the device.
    if (key == INVALID_HANDLE_VALUE) return;
    // REG_SZ data is sized in bytes with its terminator: "COM242" gives (6 + 1) * 2 = 14.
    const auto bytes = static_cast<DWORD>((std::wcslen(port_name) + 1) * sizeof(wchar_t));
    named_ = ::RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port_name),
                              bytes) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    described_ = ::SetupDiSetDevicePropertyW(
        set_, &info_, &kBusReportedDeviceDesc, DEVPROP_TYPE_STRING,
        reinterpret_cast<BYTE*>(const_cast<wchar_t*>(product)),
        static_cast<DWORD>((std::wcslen(product) + 1) * sizeof(wchar_t)), 0);
  }
  ~RegisteredPort() {
    // The device must go before the set, because info_ refers to an element of set_.
    if (registered_) ::SetupDiRemoveDevice(set_, &info_);
    if (set_ != INVALID_HANDLE_VALUE) ::SetupDiDestroyDeviceInfoList(set_);
  }
  // A copy would remove the same device and destroy the same set twice.
  RegisteredPort(const RegisteredPort&) = delete;
  RegisteredPort& operator=(const RegisteredPort&) = delete;

  bool ready() const { return registered_ && named_; }
  bool described() const { return described_; }

 private:
  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA info_{};
  bool registered_ = false;
  bool named_ = false;
  bool described_ = false;
};

const PortInfo* find(const std::vector<PortInfo>& ports, const std::string& device) {
  const auto it = std::find_if(ports.begin(), ports.end(),
                               [&](const PortInfo& p) { return p.device == device; });
  // The pointer is into the caller's vector, so it is good only while that vector lives unchanged.
  return it == ports.end() ? nullptr : &*it;
}

TEST(ListPortsWindows, AUsbComPortIsListedWithItsIdsWhileItIsRegistered) {
  {
    // The expected ids come from this string: VID_F00D gives 0xf00d, PID_0A01 gives 0x0a01, and
    // the last part is the serial number.
    const RegisteredPort port(L"USB\\VID_F00D&PID_0A01\\TAVRIN-TEST-42", L"COM242",
                              L"Six-joint arm controller");
    if (!port.ready()) GTEST_SKIP() << "registering a device needs administrator rights";
    const auto ports = listPorts();
    const PortInfo* listed = find(ports, "COM242");
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->vendor_id, 0xf00d);
    EXPECT_EQ(listed->product_id, 0x0a01);
    EXPECT_EQ(listed->serial_number, "TAVRIN-TEST-42");
    EXPECT_EQ(listed->by_id, "");
    // Windows may keep the bus's own description to itself; Wine lets the test set it.
    if (port.described()) {
      EXPECT_EQ(listed->product, "Six-joint arm controller");
    }
  }
  // The block above has ended, so the device is already unregistered.
  EXPECT_EQ(find(listPorts(), "COM242"), nullptr);
}

TEST(ListPortsWindows, AComPortOfNoUsbDeviceIsLeftOut) {
  const RegisteredPort port(L"ACPI\\PNP0501\\TAVRIN-TEST", L"COM243", L"Communications Port");
  if (!port.ready()) GTEST_SKIP() << "registering a device needs administrator rights";
  EXPECT_EQ(find(listPorts(), "COM243"), nullptr);
}

}  // namespace
}  // namespace tavrin::usb
