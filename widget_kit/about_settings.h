#pragma once

// The maker's details shown by the about box.
namespace AboutSettings {
inline constexpr char kWebAddress[] = "https://www.orvane.example";
inline constexpr char kCopyright[] = "Copyright © 2024 Orvane. All rights reserved.";
} // namespace AboutSettings
