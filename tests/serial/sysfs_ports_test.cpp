#include "serial/sysfs_ports.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavrin::usb {
namespace {

namespace fs = std::filesystem;

// A directory of the test's own standing in for the system's root, removed at the end, with the
// helpers that lay out the kernel's device tree and udev's links under it.
class ScratchRoot {
 public:
  explicit ScratchRoot(const std::string& name)
      : root(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
    fs::remove_all(root);
  }
  ~ScratchRoot() { fs::remove_all(root); }
  ScratchRoot(const ScratchRoot&) = delete;
  ScratchRoot& operator=(const ScratchRoot&) = delete;

  const fs::path root;

 protected:
  static void attributes(const fs::path& dir,
                         std::initializer_list<std::pair<const char*, const char*>> values) {
    fs::create_directories(dir);
    for (const auto& [name, value] : values) std::ofstream(dir / name) << value << '\n';
  }
  static void link(const fs::path& at, const fs::path& target) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }
  // The tty's class entry and its device link, both relative as the kernel makes them.
  void tty(const std::string& name, const fs::path& tty_dir, const fs::path& device) const {
    fs::create_directories(tty_dir);
    link(tty_dir / "device", fs::relative(device, tty_dir));
    link(root / "sys/class/tty" / name, fs::relative(tty_dir, root / "sys/class/tty"));
  }
};

// A small copy of the kernel's device tree and of udev's by-id links, laid out as on a running
// system: a CDC ACM arm controller with a by-id name, a USB-serial adapter without one, a
// board's own UART and a virtual terminal, which are no USB devices.
class FakeTree : public ScratchRoot {
 public:
  FakeTree() : ScratchRoot("tavrin-sysfs") {
    const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1";

    const fs::path arm = usb / "1-1";
    attributes(arm, {{"idVendor", "f00d"},
                     {"idProduct", "0a01"},
                     {"serial", "ARM-0042"},
                     {"manufacturer", "Example Robotics"},
                     {"product", "Six-joint arm controller"}});
    attributes(arm / "1-1:1.0", {{"bInterfaceClass", "02"}});
    tty("ttyACM0", arm / "1-1:1.0/tty/ttyACM0", arm / "1-1:1.0");
    link(root / "dev/serial/by-id/usb-Example_Robotics_arm_ARM-0042-if00", "../../ttyACM0");

    const fs::path adapter = usb / "1-2";
    attributes(adapter, {{"idVendor", "0BAD"}, {"idProduct", "c0de"}, {"product", "Adapter"}});
    attributes(adapter / "1-2:1.0", {{"bInterfaceClass", "ff"}});
    tty("ttyUSB0", adapter / "1-2:1.0/ttyUSB0/tty/ttyUSB0", adapter / "1-2:1.0/ttyUSB0");

    const fs::path uart = root / "sys/devices/platform/serial8250";
    attributes(uart, {{"driver_override", "(null)"}});
    tty("ttyS0", uart / "tty/ttyS0", uart);
    fs::create_directories(root / "sys/devices/virtual/tty/tty0");
    link(root / "sys/class/tty/tty0",
         fs::relative(root / "sys/devices/virtual/tty/tty0", root / "sys/class/tty"));
    // A by-id link of a device that is gone, and one pointing outside /dev.
    link(root / "dev/serial/by-id/usb-Gone_ttyACM7-if00", "../../ttyACM7");
    link(root / "dev/serial/by-id/usb-Elsewhere-if00", "../../../tmp/ttyUSB0");
  }
};

// USB serial devices made one after another in the order given, each tty on a USB device of its
// own whose serial number is the tty's name.
class UsbTtys : public ScratchRoot {
 public:
  explicit UsbTtys(std::initializer_list<const char*> names) : ScratchRoot("tavrin-sysfs-ttys") {
    const fs::path usb = root / "sys/devices/pci0000:00/0000:00:14.0/usb1";
    int port = 0;
    for (const char* name : names) {
      const fs::path device = usb / ("1-" + std::to_string(++port));
      const fs::path interface = device / (device.filename().string() + ":1.0");
      attributes(device, {{"idVendor", "f00d"}, {"idProduct", "0a01"}, {"serial", name}});
      tty(name, interface / "tty" / name, interface);
    }
  }

  // The ttys' names in the order the directory lists them.
  std::vector<std::string> listed() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root / "sys/class/tty")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST(SysfsPortsTest, ListsUsbSerialDevicesWithTheirAttributesAndByIdNames) {
  const FakeTree tree;
  const auto ports = sysfsPorts(tree.root);
  ASSERT_EQ(ports.size(), 2u);

  EXPECT_EQ(ports[0].device, "/dev/ttyACM0");
  EXPECT_EQ(ports[0].by_id, "/dev/serial/by-id/usb-Example_Robotics_arm_ARM-0042-if00");
  EXPECT_EQ(ports[0].vendor_id, 0xf00d);
  EXPECT_EQ(ports[0].product_id, 0x0a01);
  EXPECT_EQ(ports[0].serial_number, "ARM-0042");
  EXPECT_EQ(ports[0].manufacturer, "Example Robotics");
  EXPECT_EQ(ports[0].product, "Six-joint arm controller");

  // The adapter's tty sits one level further down, under its port; it has no by-id name and
  // reports no serial number or manufacturer.
  EXPECT_EQ(ports[1].device, "/dev/ttyUSB0");
  EXPECT_EQ(ports[1].by_id, "");
  EXPECT_EQ(ports[1].vendor_id, 0x0bad);
  EXPECT_EQ(ports[1].product_id, 0xc0de);
  EXPECT_EQ(ports[1].serial_number, "");
  EXPECT_EQ(ports[1].manufacturer, "");
  EXPECT_EQ(ports[1].product, "Adapter");
}

// The kernel lists a directory in an order of its own; the listing is ordered by device path
// whatever order the ttys were made in, each port keeping its own device's attributes.
TEST(SysfsPortsTest, PortsComeOrderedByDevicePathWhateverTheOrderTheyWereMadeIn) {
  const UsbTtys ttys({"ttyUSB1", "ttyACM1", "ttyUSB0", "ttyACM2", "ttyACM0"});
  std::vector<std::string> sorted = ttys.listed();
  std::sort(sorted.begin(), sorted.end());
  if (ttys.listed() == sorted) {
    GTEST_SKIP() << "this file system lists the ttys sorted already, so the order proves nothing";
  }

  const auto ports = sysfsPorts(ttys.root);

  const char* const kExpected[] = {"ttyACM0", "ttyACM1", "ttyACM2", "ttyUSB0", "ttyUSB1"};
  ASSERT_EQ(ports.size(), std::size(kExpected));
  for (size_t i = 0; i < ports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ports[i].device, std::string("/dev/") + kExpected[i]);
    EXPECT_EQ(ports[i].serial_number, kExpected[i]);
  }
}

TEST(SysfsPortsTest, ATreeWithoutTtysOrWithoutSysListsNothing) {
  const fs::path empty =
      fs::temp_directory_path() / ("tavrin-sysfs-empty-" + std::to_string(::getpid()));
  fs::create_directories(empty / "sys/class");
  EXPECT_TRUE(sysfsPorts(empty).empty());
  EXPECT_TRUE(sysfsPorts(empty / "missing").empty());
  fs::remove_all(empty);
}

}  // namespace
}  // namespace tavrin::usb
