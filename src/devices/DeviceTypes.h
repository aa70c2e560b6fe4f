#pragma once

#include <QMetaType>
#include <QString>
#include <QVector>

// One serial port with the identity of the USB device behind it.
struct TTvComInfo {
    QString sPort;        // device path, /dev/ttyUSB0
    int iPort = 0;        // trailing number of the port name, 0 when it has none
    QString PortType;     // device caption before its parenthesis, or "Bluetooth"
    QString VID;          // VID_0403, empty when there is none
    QString PID;          // PID_6001
    QString Serial;       // serial number or instance identifier
    QString Manufacturer;
    QString Chip;         // "FT232R", "FT231X" or empty
    bool operator==(const TTvComInfo &o) const
    {
        return sPort == o.sPort && iPort == o.iPort && PortType == o.PortType && VID == o.VID
            && PID == o.PID && Serial == o.Serial && Manufacturer == o.Manufacturer && Chip == o.Chip;
    }
};
using TFT232RLIST = TTvComInfo;

// One volume on a removable or external disk.
struct TTvVolInfo {
    QString DeviceID;     // /dev/sdb1
    qint64 FreeSpace = -1;
    QString FileSystem;
    qint64 Size = -1;
    QString VolName;
    QString VolSerial;
    QString FulName;      // caption of the disk that holds the volume
    QString PNPDeviceID;  // serial piece of the disk's USB identity
};

// One entry of the FTDI chip list.
struct TRFTVelorDefListFlags {
    quint32 DeviceType = 0;
    quint32 ID = 0;
    quint32 LocID = 0;
    QString SerialNumber;
    QString chip;
    int clkout = 0;
    QString ComPort;
    QString Description;
    quint32 DeviceHandle = 0;
    QString VelorDesc;
    int Active = 0;          // 0 active, 1 present, 2 excluded
    int JustDiscovered = 0;
    QString Alias;
};
inline constexpr int kFtListSize = 21;
using TFTVelorDefListFlags = QVector<TRFTVelorDefListFlags>;

Q_DECLARE_METATYPE(TTvComInfo)
Q_DECLARE_METATYPE(TTvVolInfo)
Q_DECLARE_METATYPE(TRFTVelorDefListFlags)
