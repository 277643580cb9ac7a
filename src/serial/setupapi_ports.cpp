/*
 * Builds one record for each present device of the Ports class that has a port name.
 * comPortRecords() walks a SetupAPI device set and asks the helpers for the name, the instance ids
 * and the description. The helpers turn a failed lookup into an empty string, and only an empty
 * port name drops the device.
 */
#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

#include <string>
#include <vector>

#include "serial/com_port_records.h"
#include "serial/setupapi_keys.h"

namespace tavrin::usb {
namespace {

std::string utf8(const wchar_t* text) {
  // With length -1 the returned size counts the terminator: "COM3" gives 5, and the string is cut
  // back to 4. A size of 0 is a failure and 1 is empty text.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size - 1));
  return out;
}

std::string instanceId(DEVINST device) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return utf8(id);
}

std::string portName(HDEVINFO set, SP_DEVINFO_DATA& info) {
  HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  // This call signals failure with INVALID_HANDLE_VALUE, not with null.
  if (key == INVALID_HANDLE_VALUE) return {};
  wchar_t name[64] = {};
  DWORD type = 0;
  DWORD size = sizeof(name) - sizeof(wchar_t);  // room for the terminator it may lack
  const LSTATUS status =
      ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  ::RegCloseKey(key);
  return status == ERROR_SUCCESS && type == REG_SZ ? utf8(name) : std::string{};
}

std::string description(HDEVINFO set, SP_DEVINFO_DATA& info) {
  wchar_t text[256] = {};
  DEVPROPTYPE type = 0;
  if (::SetupDiGetDevicePropertyW(set, &info, &kBusReportedDeviceDesc, &type,
                                  reinterpret_cast<BYTE*>(text), sizeof(text) - sizeof(wchar_t),
                                  nullptr, 0) &&
      type == DEVPROP_TYPE_STRING) {
    return utf8(text);
  }
  return {};
}

}  // namespace

std::vector<ComPortRecord> comPortRecords() {
  std::vector<ComPortRecord> records;
  HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return records;
  for (DWORD i = 0;; ++i) {
    // SetupAPI rejects the structure unless cbSize is set before the call.
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    if (!::SetupDiEnumDeviceInfo(set, i, &info)) break;
    ComPortRecord record;
    record.port_name = portName(set, info);
    // The index still advances, so one unnamed device doesn't end the walk.
    if (record.port_name.empty()) continue;
    record.instance_id = instanceId(info.DevInst);
    DEVINST parent = 0;
    if (::CM_Get_Parent(&parent, info.DevInst, 0) == CR_SUCCESS) {
      record.parent_instance_id = instanceId(parent);
    }
    record.description = description(set, info);
    records.push_back(std::move(record));
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return records;
}

}  // namespace tavrin::usb
