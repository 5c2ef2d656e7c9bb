#pragma once

#include "device/sdkapi.h"

#include <QString>

#include <array>
#include <cstdint>

class QJsonObject;

// One simulated device: its identity from the configuration and the state it keeps like a real
// device would (side, mode, levels, live scene settings, presets). Plain data; CSimulator guards it.
class CSimDevice
{
public:
    struct Scene
    {
        uint8_t enhance = SDK_SETTING_NEUTRAL;
        uint8_t contrast = SDK_SETTING_NEUTRAL;
        uint8_t strength = SDK_SETTING_NEUTRAL;
    };
    struct Preset
    {
        bool stored = false;
        std::array<uint8_t, sizeof(SqeCustomerGroupSetting) - 2> data{}; // bytes 2..21 of the record
    };

    // Identity and initial state from a configuration entry; false with a reason when it is unusable.
    bool fromConfig(const QJsonObject& entry, QString* error);
    // Overlays what a state file kept for this device (unknown or bad values are skipped).
    void applyState(const QJsonObject& state);
    // The state worth keeping across runs.
    QJsonObject toState() const;
    // Identity, plug state and kept state, for dumps.
    QJsonObject toJson() const;

    // The mode byte as the device reports it: a scene on the Game side carries OSD_GAME_FLAG.
    uint8_t modeByte() const;
    // Activates a mode (a stored preset is applied): 0, or SIM_ERR_BAD_ARGUMENT for an unknown id.
    int setMode(uint8_t mode);
    // Stores (control 1) or deletes (control 0) a preset.
    int setPreset(const SqeCustomerGroupSetting& record);
    // Answers a preset query: control 0 asks whether it is stored, 1 reads its contents.
    int getPreset(SqeCustomerGroupSetting* record) const;

    QString serialNum;
    QString name;
    int vid = 0;
    int pid = 0;
    QString version;
    bool plugged = true;

    bool videoOn = true;
    uint8_t mode = OSD_MODE_VIDEO;
    std::array<uint8_t, OSD_MODE_COUNT> levels{};
    std::array<Scene, SCENE_COUNT> scenes{};
    std::array<Preset, SDK_PRESET_COUNT> presets{};

private:
    void applyPreset(const Preset& preset);
};
