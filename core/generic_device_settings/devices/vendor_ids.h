// The maker's two vendor ids and the combined product ids that models compare.
//
// A connected interface is known by its combined product id: the vendor id shifted left 16 bits,
// or-ed with the product id. Devices on USB (a cable or a 2.4 GHz receiver) carry the maker's USB
// vendor id; devices over Bluetooth carry the maker's Bluetooth vendor id, so one product id can
// stand for two interfaces (a mouse on its cable and the same mouse over Bluetooth). Both vendor
// ids are build settings (KVE_MAKER_VENDOR_ID, KVE_BLUETOOTH_VENDOR_ID) that this package's
// library passes on to everything that links it; model tables give product ids only.
#pragma once

#include <cstdint>

#ifndef KVE_MAKER_VENDOR_ID
#error "KVE_MAKER_VENDOR_ID comes from the build (platform/hid)"
#endif
#ifndef KVE_BLUETOOTH_VENDOR_ID
#error "KVE_BLUETOOTH_VENDOR_ID comes from the build (platform/hid)"
#endif

namespace core::generic_device_settings::devices {

inline constexpr std::uint32_t kUSBVendorId = KVE_MAKER_VENDOR_ID;
inline constexpr std::uint32_t kBluetoothVendorId = KVE_BLUETOOTH_VENDOR_ID;

constexpr std::int64_t CombinedId(std::uint32_t vendorId, std::uint32_t productId) {
  return (static_cast<std::int64_t>(vendorId) << 16) | productId;
}
constexpr std::int64_t USBId(std::uint32_t productId) { return CombinedId(kUSBVendorId, productId); }
constexpr std::int64_t BluetoothId(std::uint32_t productId) { return CombinedId(kBluetoothVendorId, productId); }

}  // namespace core::generic_device_settings::devices
