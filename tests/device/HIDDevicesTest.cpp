/*
 * Tests the HID device list against a fake sysfs and device tree. ListRig builds a THIDDevices
 * over that tree without the hot-plug monitor and subscribes a Recorder. Rescans are driven either
 * by posting WM_DEVICECHANGE to the list's window and pumping messages, or by calling Refresh
 * directly. Recorder turns each notification into a "state:node" string so tests can compare the
 * order of events, and its hook lets a test act from inside a subscriber call, as a modal loop
 * would. The tests cover the first scan, details read for a new device, property conversion,
 * refreshes nested in notifications, subscriber order and duplicates, failing enumeration, and the
 * descriptor-driven hot-plug path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "DeviceTestSupport.h"
#include "device/UnitHID.h"
#include "device/scalesim/FakeHidSysfs.h"
#include "platform/core/Exceptions.h"
#include "platform/gui/DeviceChangeMonitor.h"
#include "support/TempDir.h"

namespace px {
namespace {

using test::TempDir;

struct Recorder {
  std::vector<std::string> events;
  std::function<void(THIDDevice*)> hook;
  void Changed(THIDDevices*, THIDDevice* d) {
    // The table is indexed by the device's State, so its order must follow the state values; only
    // the node's last path part is kept, e.g. /dev/hidraw0 is recorded as hidraw0.
    static const char* names[] = {"gone", "present", "new"};
    events.push_back(std::string(names[d->State]) + ":" + d->DevNode.substr(d->DevNode.rfind('/') + 1));
    // The hook runs after the event is logged, so anything it triggers, such as a nested Refresh,
    // shows up after it in events.
    if (hook) hook(d);
  }
  THIDDeviceEvent Event() { return THIDDeviceEvent::Of<&Recorder::Changed>(this); }
};

struct ListRig {
  TempDir dir;
  FakeHidSysfs sys{dir.Path()};
  std::unique_ptr<THIDDevices> list;
  Recorder rec;
  void Make() {
    // Passing false leaves out the hot-plug monitor, so changes arrive only from posted messages
    // or from Refresh.
    list = std::make_unique<THIDDevices>(sys.SysfsRoot(), sys.DevRoot(), false);
    // Subscribing right after construction still catches the first scan, because that scan runs
    // only once the message loop is pumped.
    list->Subscribe(rec.Event());
  }
  FakeHidDevice Device(const std::string& node, Integer instance) {
    FakeHidDevice d;
    d.Node = node;
    d.Instance = instance;
    return d;
  }
  // DBT_DEVNODES_CHANGED is the default because it is the only wParam that makes the list
  // enumerate again.
  void Post(WPARAM w = DBT_DEVNODES_CHANGED) { PostMessage(list->WindowHandle(), WM_DEVICECHANGE, w, 0); }
};

using Events = std::vector<std::string>;

TEST(HIDDevices, FirstScanRunsFromThePostedMessageThenReportsOnlyChanges) {
  ListRig r;
  r.sys.Add(r.Device("hidraw0", 1));
  r.sys.Add(r.Device("hidraw1", 2));
  r.Make();
  EXPECT_EQ(r.list->Devices().Count(), 0);  // nothing until the loop runs
  ASSERT_TRUE(test::PumpUntil([&] { return r.rec.events.size() == 2; }));
  EXPECT_EQ(r.rec.events, (Events{"new:hidraw0", "new:hidraw1"}));
  // After the first scan, each device has moved from new to present.
  for (TBaseItem* i = r.list->Devices().Head(); i; i = i->Next()) EXPECT_EQ(static_cast<THIDDevice*>(i)->State, hdsPresent);

  r.rec.events.clear();
  // A rescan with nothing changed must report no event at all.
  r.Post();
  test::PumpFor(50);
  EXPECT_TRUE(r.rec.events.empty());

  // Only DBT_DEVNODES_CHANGED enumerates.
  r.sys.Remove("hidraw0");
  // A wParam other than DBT_DEVNODES_CHANGED is ignored, so the removed hidraw0 still counts until
  // the next real rescan.
  r.Post(0x8000);
  test::PumpFor(50);
  EXPECT_TRUE(r.rec.events.empty());
  EXPECT_EQ(r.list->Devices().Count(), 2);

  r.Post();
  ASSERT_TRUE(test::PumpUntil([&] { return !r.rec.events.empty(); }));
  EXPECT_EQ(r.rec.events, (Events{"gone:hidraw0"}));
  EXPECT_EQ(r.list->Devices().Count(), 1);

  // The same node name coming back is a new device.
  r.rec.events.clear();
  // A different instance behind the reused node name is reported as new; Refresh runs
  // synchronously, so the event is there without pumping.
  r.sys.Add(r.Device("hidraw0", 3));
  r.list->Refresh();
  EXPECT_EQ(r.rec.events, (Events{"new:hidraw0"}));
}

TEST(HIDDevices, DeviceDetailsAndPropertiesAreReadWhenFirstSeen) {
  ListRig r;
  std::string path = r.sys.Add(r.Device("hidraw0", 1));
  r.Make();
  r.list->Refresh();
  THIDDevice* d = r.list->Find(path);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Path(), path);
  EXPECT_EQ(d->DevNode, r.sys.DevRoot() + "/hidraw0");
  EXPECT_EQ(d->VendorID, 0x0FFF);
  EXPECT_EQ(d->ProductID, 2);
  EXPECT_EQ(d->VersionNumber, 0x0107);
  EXPECT_EQ(d->Manufacturer, "Maker");
  EXPECT_EQ(d->Product, "Counting Scale");
  EXPECT_EQ(d->SerialNumber, "SN0001");
  // Multi-string properties end each entry with CR LF.
  EXPECT_EQ(d->Properties[SPDRP_HARDWAREID], "hid:b0003g0001v00000FFFp00000002\r\n");
  EXPECT_EQ(d->Properties[SPDRP_DEVICEDESC], "Maker Counting Scale");
  EXPECT_EQ(d->Properties[SPDRP_BUSNUMBER], "1");
  EXPECT_EQ(d->Properties[SPDRP_ADDRESS], "5");
  // Code 3 has no sysfs counterpart, so it stays empty.
  EXPECT_EQ(d->Properties[3], "");
  EXPECT_EQ(d->PreparsedData.size(), 5u);
}

// Every property code with a counterpart in sysfs is filled; the others stay
// empty.
TEST(HIDDevices, PropertiesWithASysfsCounterpartAreFilled) {
  ListRig r;
  FakeHidDevice usb = r.Device("hidraw0", 3);
  // HubPort "1." followed by instance 3 gives the USB path 1.3, which is why UI_NUMBER reads "3"
  // for this device.
  usb.HubPort = "1.";  // USB device path 1.3: port 3 on its hub
  const std::string usbPath = r.sys.Add(usb);
  FakeHidDevice fixed = r.Device("hidraw1", 4);
  fixed.Removable = "fixed";
  fixed.HubPort = "";
  const std::string fixedPath = r.sys.Add(fixed);
  FakeHidDevice bt = r.Device("hidraw2", 5);
  bt.Usb = false;
  // A non-USB bus takes the HID bus type GUID, and the USB-only properties stay empty.
  bt.Bus = 5;
  const std::string btPath = r.sys.Add(bt);
  r.Make();
  r.list->Refresh();
  THIDDevice* u = r.list->Find(usbPath);
  THIDDevice* f = r.list->Find(fixedPath);
  THIDDevice* b = r.list->Find(btPath);
  ASSERT_TRUE(u && f && b);
  // canonical resolves the driver symlink, so the expected value is the real folder, not the link.
  const std::string driver = std::filesystem::canonical(r.sys.SysfsRoot() + "/bus/hid/drivers/hid-generic").string();
  struct Case {
    Cardinal code;
    std::string usb, fixed, bluetooth;
  } cases[] = {
      {SPDRP_COMPATIBLEIDS, "usb:v0FFFp0002d0107dc00dsc00dp00ic03isc00ip00in00\r\n",
       "usb:v0FFFp0002d0107dc00dsc00dp00ic03isc00ip00in00\r\n", ""},
      {SPDRP_CLASSGUID, HidClassGuid, HidClassGuid, HidClassGuid},
      {SPDRP_DRIVER, driver, driver, driver},
      {SPDRP_CAPABILITIES, "4", "0", ""},
      {SPDRP_UI_NUMBER, "3", "4", ""},
      {SPDRP_BUSTYPEGUID, UsbBusTypeGuid, UsbBusTypeGuid, HidBusTypeGuid},
      {SPDRP_LEGACYBUSTYPE, "15", "15", "15"},
      {SPDRP_DEVTYPE, "usb_interface", "usb_interface", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u->Properties[c.code], c.usb) << c.code;
    EXPECT_EQ(f->Properties[c.code], c.fixed) << c.code;
    EXPECT_EQ(b->Properties[c.code], c.bluetooth) << c.code;
  }
  // Every code in this list lacks a sysfs counterpart and must stay empty.
  for (Cardinal none : {3u, 5u, 6u, 10u, 17u, 18u, 23u, 24u, 26u, 27u}) EXPECT_EQ(u->Properties[none], "") << none;
}

TEST(HIDDevices, PropertyValuesBecomeStringsByType) {
  auto bytes = [](std::string_view s) { return TBytes(s.begin(), s.end()); };
  TBytes guid(16);
  // Bytes 1 to 16 show the GUID layout: the first three groups print byte-reversed (01 02 03 04
  // becomes 04030201), and the last eight bytes print in order.
  for (int i = 0; i < 16; ++i) guid[i] = static_cast<Byte>(i + 1);
  struct Case {
    Cardinal code, type;
    TBytes data;
    std::string want;
  } cases[] = {
      {SPDRP_DEVICEDESC, REG_SZ, bytes("Scale"), "Scale"},
      {SPDRP_DEVICEDESC, REG_SZ, bytes(std::string_view("Sc\0le", 5)), "Sc"},
      {SPDRP_ADDRESS, REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {SPDRP_ADDRESS, REG_DWORD, {1, 2}, ""},
      {SPDRP_HARDWAREID, REG_MULTI_SZ, bytes(std::string_view("a\0bc\0\0", 6)), "a\r\nbc\r\n"},
      {SPDRP_HARDWAREID, REG_MULTI_SZ, bytes(std::string_view("a\0bc", 4)), "a\r\nbc\r\n"},
      {SPDRP_HARDWAREID, REG_MULTI_SZ, bytes(std::string_view("\0\0", 2)), ""},
      {SPDRP_HARDWAREID, REG_MULTI_SZ, {}, ""},
      {SPDRP_BUSTYPEGUID, REG_BINARY, guid, "{04030201-0605-0807-090A-0B0C0D0E0F10}"},
      {SPDRP_BUSTYPEGUID, REG_BINARY, TBytes(15, 1), ""},
      {SPDRP_DEVICEDESC, REG_BINARY, guid, ""},
      {SPDRP_DEVICEDESC, REG_EXPAND_SZ, bytes("%x%"), ""},
  };
  // REG_SZ stops at the first NUL; REG_DWORD needs exactly four bytes, otherwise empty;
  // REG_MULTI_SZ ends every entry with CR LF, even without a final terminator; a GUID needs 16
  // bytes under the bus type code, and other type/code pairs give empty.
  for (const Case& c : cases) EXPECT_EQ(HIDPropertyToString(c.code, c.type, c.data), c.want) << c.want;
}

TEST(HIDDevices, AChangeReportedWhileSubscribersRunIsNotLost) {
  // The scale leaves and comes back right after a read-out; the notice of
  // that arrives while the subscriber of the first scan still runs.
  ListRig r;
  r.sys.Add(r.Device("hidraw0", 1));
  r.Make();
  bool replugged = false;
  r.rec.hook = [&](THIDDevice* d) {
    // The guard makes the replug happen once, on the first new event, so the nested scan's own
    // events do not start it again.
    if (replugged || d->State != hdsNew) return;
    replugged = true;
    r.sys.Remove("hidraw0");
    r.sys.Add(r.Device("hidraw0", 2));
    // This is still inside the first scan's notification, so the nested Refresh must be remembered
    // rather than lost; the expected events show the gone and the new notices following the first
    // new.
    EXPECT_TRUE(r.list->Refreshing());
    r.list->Refresh();  // as a message dispatched by a modal loop would
    r.Post();
    test::PumpFor(20);
  };
  r.list->Refresh();
  EXPECT_EQ(r.rec.events, (Events{"new:hidraw0", "gone:hidraw0", "new:hidraw0"}));
  EXPECT_FALSE(r.list->Refreshing());
  EXPECT_EQ(r.list->Devices().Count(), 1);
}

TEST(HIDDevices, AChangeDispatchedDuringThePresentReplayWaitsForItsEnd) {
  // A new subscriber's replay runs the subscribers, which may run a modal
  // loop; a device change dispatched there must not free the device the
  // replay stands on.
  ListRig r;
  r.sys.Add(r.Device("hidraw0", 1));
  r.sys.Add(r.Device("hidraw1", 2));
  r.Make();
  r.list->Refresh();
  r.rec.events.clear();
  r.rec.hook = [&](THIDDevice* d) {
    // Only hidraw0's present replay removes it, so hidraw1 is replayed first and the gone notice
    // waits until the replay ends.
    if (d->State != hdsPresent || d->DevNode.find("hidraw0") == std::string::npos) return;
    r.sys.Remove("hidraw0");
    r.list->Refresh();  // as a message dispatched by a modal loop would
  };
  r.list->NotifyPresent();
  EXPECT_EQ(r.rec.events, (Events{"present:hidraw0", "present:hidraw1", "gone:hidraw0"}));
  EXPECT_FALSE(r.list->Refreshing());
  EXPECT_EQ(r.list->Devices().Count(), 1);
}

TEST(HIDDevices, SubscribersInOrderPresentReplayAndRemoval) {
  ListRig r;
  r.sys.Add(r.Device("hidraw0", 1));
  r.sys.Add(r.Device("hidraw1", 2));
  r.Make();
  Recorder second;
  // Subscribed during the first device's calls: called from the next device on.
  r.rec.hook = [&](THIDDevice*) {
    // The count check subscribes the second recorder only once; since that happens during
    // hidraw0's calls, the second recorder first hears hidraw1.
    if (r.list->SubscriberCount() == 1) r.list->Subscribe(second.Event());
  };
  r.list->Refresh();
  EXPECT_EQ(r.rec.events, (Events{"new:hidraw0", "new:hidraw1"}));
  EXPECT_EQ(second.events, (Events{"new:hidraw1"}));
  r.rec.hook = nullptr;

  r.rec.events.clear();
  second.events.clear();
  // Duplicate subscriptions are kept, so each event reaches this recorder twice, in subscription
  // order per device.
  r.list->Subscribe(r.rec.Event());  // twice: called twice
  r.list->NotifyPresent();
  EXPECT_EQ(r.rec.events, (Events{"present:hidraw0", "present:hidraw0", "present:hidraw1", "present:hidraw1"}));
  EXPECT_EQ(second.events.size(), 2u);

  r.list->Unsubscribe(r.rec.Event());
  r.list->Unsubscribe(r.rec.Event());
  // Each Unsubscribe removes one copy; a third one, with none left, changes nothing.
  r.list->Unsubscribe(r.rec.Event());  // no longer there: nothing happens
  EXPECT_EQ(r.list->SubscriberCount(), 1);
  // An empty event is refused with an assertion both ways.
  EXPECT_THROW(r.list->Subscribe(THIDDeviceEvent{}), EAssertionFailed);
  EXPECT_THROW(r.list->Unsubscribe(THIDDeviceEvent{}), EAssertionFailed);
}

TEST(HIDDevices, AnUnreadableClassRaisesAndTellsNobody) {
  ListRig r;
  r.sys.Add(r.Device("hidraw0", 1));
  r.Make();
  r.list->Refresh();
  r.rec.events.clear();
  std::filesystem::path cls = r.dir.Path() / "sys/class/hidraw";
  std::filesystem::rename(cls, r.dir.Path() / "moved");
  // A file in place of the class folder makes enumeration fail with EOSError; the list keeps its
  // old device, tells no subscriber, and clears Refreshing.
  test::WriteFileBytes(cls, "not a folder");
  EXPECT_THROW(r.list->Refresh(), EOSError);
  EXPECT_FALSE(r.list->Refreshing());
  EXPECT_TRUE(r.rec.events.empty());
  EXPECT_EQ(r.list->Devices().Count(), 1);
}

TEST(HIDDevices, HotPlugEventsReachTheListThroughTheDescriptor) {
  // The path of an udev event: descriptor readable -> drained on the GUI
  // thread -> WM_DEVICECHANGE on the list's window -> re-enumeration. A pipe
  // stands in for the udev socket, as udev events need a privileged daemon.
  ListRig r;
  r.Make();
  // Waiting out the first scan makes the descriptor's events the only cause of later
  // notifications.
  ASSERT_TRUE(test::PumpUntil([&] { return !r.list->Refreshing(); }));
  test::PumpFor(20);
  {
    test::EventPipe events;
    // The monitor posts to the list's window when the read end becomes readable, and the lambda
    // empties the pipe.
    TDeviceChangeMonitor hotPlug(r.list->WindowHandle(), events.ReadEnd(), [&] { return events.Drain(); });
    r.sys.Add(r.Device("hidraw3", 7));
    events.Events();
    ASSERT_TRUE(test::PumpUntil([&] { return r.rec.events.size() == 1; }));
    EXPECT_EQ(r.rec.events, (Events{"new:hidraw3"}));
    r.sys.Remove("hidraw3");
    // Two queued events still end in one rescan that reports hidraw3 gone once, so the total
    // reaches exactly two.
    events.Events(2);
    ASSERT_TRUE(test::PumpUntil([&] { return r.rec.events.size() == 2; }));
    EXPECT_EQ(r.rec.events.back(), "gone:hidraw3");
  }

  // With the monitor asked for, the list still starts (watching or saying why not).
  TempDir dir;
  FakeHidSysfs sys(dir.Path());
  // With the monitor requested, construction must still succeed; the fake tree is empty, so the
  // count stays 0 after pumping.
  THIDDevices list(sys.SysfsRoot(), sys.DevRoot(), true);
  test::PumpFor(20);
  EXPECT_EQ(list.Devices().Count(), 0);
}

}  // namespace
}  // namespace px
