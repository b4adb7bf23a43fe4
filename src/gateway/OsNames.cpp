/*
 * Maps a host's type flags, platform number and version to a display name in two steps:
 * OsNameIndex picks a table position and OsNameByIndex turns it into text. OsNameIndex tests the
 * platform, then flags, then version numbers, and the first test that fits decides.
 */
#include "gateway/OsNames.h"

// OsNameIndex returns positions in this table as plain numbers, so inserting or reordering names
// would shift its results; a longer table also needs the bound in OsNameByIndex raised.
const wchar_t* const OsNames[29] = {
    L"Microsoft Windows 95",
    L"Microsoft Windows 98",
    L"Microsoft Windows Me",
    L"Microsoft Windows NT",
    L"Microsoft Windows NT Server",
    L"Microsoft Windows 2000",
    L"Microsoft Windows 2000 Server",
    L"Microsoft Windows Server 2003",
    L"Microsoft Windows XP",
    L"Microsoft Windows Vista",
    L"Microsoft Windows Server 2008",
    L"Novell Netware",
    L"FreeBSD",
    L"Linux",
    L"<Unix>",
    L"Windows Mobile",
    L"Symbian",
    L"Microsoft Windows 7",
    L"Microsoft Windows Server 2008 R2",
    L"Mac OS X",
    L"BlackBerry OS",
    L"Android",
    L"Microsoft Windows 8",
    L"Microsoft Windows Server 2012",
    L"iOS",
    L"Windows Phone",
    L"Microsoft Windows 8.1",
    L"Microsoft Windows Server 2012 R2",
    L"Microsoft Windows 10",
};

bool OsTypeIsServer(uint32_t typeFlags) { return (typeFlags & (0x8000 | 0x80 | 0x10 | 0x08)) != 0; }

int OsNameIndex(uint32_t flags, uint32_t platform, uint32_t major, uint32_t minor) {
    const bool server = OsTypeIsServer(flags);
    switch (platform) {
        case 8:
            return major < 7 ? 15 : 25;
        case 9:
            return 16;
        case 10:
            return 19;
        case 11:
            return 20;
        case 12:
            return 21;
        case 13:
            return 24;
        case 14:
            return 25;
        default:
            break;
    }
    // These tests come before the version checks, so a host that gets here with flag 0x80 gives 11
    // whatever its version, even when 0x2000 is set too.
    if (platform == 5 || (flags & 0x80)) return 11;
    if (platform == 7 || (flags & 0x2000)) return 12;
    if (platform == 6 || (flags & 0x200000)) return 13;
    if (flags & 0x800) return 14;
    if (major == 0) return -1;
    // With neither 0x1000 nor 0x8000 set, minor alone picks Windows 95, 98 or Me: version 4.10
    // gives 1.
    if (!(flags & 0x1000) && !(flags & 0x8000)) {
        switch (minor) {
            case 0:
                return 0;
            case 10:
                return 1;
            case 90:
                return 2;
            default:
                return -1;
        }
    }
    // Flags 0x1008 with version 6.1 count as a server and give 18; flags 0x1000 alone give 17.
    switch (major) {
        case 5:
            switch (minor) {
                case 0:
                    return server ? 6 : 5;
                case 1:
                    return 8;
                case 2:
                    return server ? 7 : 8;
                default:
                    return -1;
            }
        case 6:
            switch (minor) {
                case 0:
                    return server ? 10 : 9;
                case 1:
                    return server ? 18 : 17;
                case 2:
                    return server ? 23 : 22;
                case 3:
                    return server ? 27 : 26;
                case 4:
                    return 28;
                default:
                    return -1;
            }
        case 10:
            return minor == 0 ? 28 : -1;
        default:
            // Major versions without a case of their own, 4 for example, read as Windows NT.
            return server ? 4 : 3;
    }
}

std::wstring OsNameByIndex(uint32_t index) { return index < 29 ? OsNames[index] : L""; }
