/*
 * Registering the event type on construction lets queued connections carry deviceEvent.
 */
#include "DeviceSource.h"

TvDeviceSource::TvDeviceSource(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<TvDeviceEvent>();
}
