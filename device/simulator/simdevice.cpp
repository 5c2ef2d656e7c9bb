/*
 * Models one simulated device: its identity, the side it shows (Video or Game), its mode, levels,
 * scene settings and stored presets. A configuration entry supplies the identity and then goes
 * through applyState, which lays saved values over the current ones; toState writes the keys
 * applyState reads, so state survives a round trip. Mode changes and presets meet in applyPreset,
 * which copies a preset's bytes into the live values. videoOn is kept apart from the mode, because
 * a scene mode runs on top of either side. Nothing here takes a lock.
 */
#include "simdevice.h"

#include "simapi.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstring>

namespace {

// Ids may be written as numbers or as texts such as "0x2f8c".
bool readId(const QJsonValue& value, int* id)
{
    bool ok = false;
    int v = -1;
    if (value.isDouble()) {
        // Range first: converting a huge double to int is undefined.
        const double d = value.toDouble();
        // The cast back rejects fractions: 12.5 becomes 12 and no longer compares equal.
        ok = d >= 0 && d <= 0xFFFF && d == static_cast<int>(d);
        v = ok ? static_cast<int>(d) : -1;
    } else if (value.isString()) {
        // Base 0 takes the base from the prefix: "0x2f8c" gives 12172, while "010" is octal and
        // gives 8.
        v = value.toString().toInt(&ok, 0);
    }
    // A missing key or another JSON type took neither branch above and fails here with *id
    // untouched.
    if (!ok || v < 0 || v > 0xFFFF)
        return false;
    *id = v;
    return true;
}

// Writes *out only on success, so callers can pass a live field and keep its old value when the
// JSON is bad.
bool readByte(const QJsonValue& value, int max, uint8_t* out)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    // The range test comes first, so the cast only sees values that fit an int. With max 255, 255
    // passes while 256 and 1.5 fail.
    if (!(d >= 0 && d <= max) || d != static_cast<int>(d))
        return false;
    *out = static_cast<uint8_t>(d);
    return true;
}

// A preset may hold any byte; the device runs a mode at most at its highest level.
uint8_t clampLevel(uint8_t level)
{
    return level > uint8_t(OSD_LEVEL_MAX) ? uint8_t(OSD_LEVEL_MAX) : level;
}

} // namespace

bool CSimDevice::fromConfig(const QJsonObject& entry, QString* error)
{
    serialNum = entry.value("serialNum").toString();
    if (serialNum.isEmpty()) {
        *error = QStringLiteral("a device without \"serialNum\"");
        return false;
    }
    if (!readId(entry.value("vid"), &vid) || !readId(entry.value("pid"), &pid)) {
        *error = QStringLiteral("device %1: \"vid\" and \"pid\" must be ids 0..0xFFFF").arg(serialNum);
        return false;
    }
    name = entry.value("name").toString();
    version = entry.value("version").toString();
    plugged = entry.value("plugged").toBool(true);
    // The same entry may also carry starting state; keys it lacks leave the members as they are.
    applyState(entry);
    return true;
}

// Reports no failure: a missing or malformed value is skipped and the current one stays.
void CSimDevice::applyState(const QJsonObject& state)
{
    if (state.value("version").isString())
        version = state.value("version").toString();
    if (state.value("videoOn").isBool())
        videoOn = state.value("videoOn").toBool();

    const QJsonArray levelList = state.value("levels").toArray();
    // Bad entries are skipped singly: [3, 9, 1] sets levels 0 and 2 and leaves level 1 alone.
    for (int i = 0; i < OSD_MODE_COUNT && i < levelList.size(); ++i)
        readByte(levelList.at(i), OSD_LEVEL_MAX, &levels[i]);

    const QJsonArray sceneList = state.value("scenes").toArray();
    for (int i = 0; i < SCENE_COUNT && i < sceneList.size(); ++i) {
        const QJsonObject s = sceneList.at(i).toObject();
        readByte(s.value("enhance"), 255, &scenes[i].enhance);
        readByte(s.value("contrast"), 255, &scenes[i].contrast);
        readByte(s.value("strength"), 255, &scenes[i].strength);
    }

    const QJsonArray presetList = state.value("presets").toArray();
    for (int i = 0; i < SDK_PRESET_COUNT && i < presetList.size(); ++i) {
        const QJsonObject p = presetList.at(i).toObject();
        const QJsonArray data = p.value("data").toArray();
        // Built aside and assigned only when complete, so one bad byte cannot leave a
        // half-replaced preset.
        Preset preset;
        preset.stored = p.value("stored").toBool();
        // A stored preset needs its full data; an unstored one may omit it.
        bool ok = !preset.stored || data.size() == int(preset.data.size());
        for (int b = 0; ok && b < data.size() && b < int(preset.data.size()); ++b)
            ok = readByte(data.at(b), 255, &preset.data[b]);
        if (ok)
            presets[i] = preset;
    }

    // Assigned directly, not through setMode, which could apply a preset or switch sides over the
    // values just read.
    uint8_t m = 0;
    if (readByte(state.value("mode"), OSD_MODE_COUNT - 1, &m))
        mode = m;
}

QJsonObject CSimDevice::toState() const
{
    QJsonArray levelList;
    for (uint8_t l : levels)
        levelList.append(int(l));
    QJsonArray sceneList;
    for (const Scene& s : scenes)
        sceneList.append(QJsonObject{
            {"enhance", int(s.enhance)}, {"contrast", int(s.contrast)}, {"strength", int(s.strength)}});
    QJsonArray presetList;
    for (const Preset& p : presets) {
        QJsonArray data;
        for (uint8_t b : p.data)
            data.append(int(b));
        presetList.append(QJsonObject{{"stored", p.stored}, {"data", data}});
    }
    return QJsonObject{{"serialNum", serialNum}, {"version", version},  {"videoOn", videoOn},
                       {"mode", int(mode)},      {"levels", levelList}, {"scenes", sceneList},
                       {"presets", presetList}};
}

QJsonObject CSimDevice::toJson() const
{
    // Adds what toState leaves out. modeByte is derived, so applyState does not read it back.
    QJsonObject o = toState();
    o.insert("name", name);
    o.insert("vid", vid);
    o.insert("pid", pid);
    o.insert("plugged", plugged);
    o.insert("modeByte", int(modeByte()));
    return o;
}

uint8_t CSimDevice::modeByte() const
{
    // Sky (5) on the Game side reports 5 | 16 = 21, on the Video side plain 5. Other modes never
    // carry the flag.
    if (mode >= OSD_MODE_SKY && mode <= OSD_MODE_FACE && !videoOn)
        return uint8_t(mode | OSD_GAME_FLAG);
    return mode;
}

int CSimDevice::setMode(uint8_t m)
{
    // Takes plain ids only: a reported byte such as 21 is refused and must be masked with
    // OSD_MODE_ID_MASK first.
    if (m >= OSD_MODE_COUNT)
        return SIM_ERR_BAD_ARGUMENT;
    if (m >= OSD_MODE_CUSTOMIZE1 && m <= OSD_MODE_CUSTOMIZE3) {
        // An empty preset has nothing to apply; the picture stays as it is (the preset page's
        // Delete switches to the deleted preset's mode on its way back to Video).
        const Preset& preset = presets[m - OSD_MODE_CUSTOMIZE1];
        if (preset.stored)
            applyPreset(preset);
    } else if (m == OSD_MODE_VIDEO) {
        videoOn = true;
    } else if (m == OSD_MODE_GAME) {
        videoOn = false;
    }
    // Scene modes reach this with videoOn unchanged, so Game followed by Sky stays on the Game
    // side.
    mode = m;
    return 0;
}

void CSimDevice::applyPreset(const Preset& preset)
{
    // Overall level byte: 0..15 Video level, 16 and above Game level + OSD_GAME_FLAG.
    const uint8_t overall = preset.data[0];
    videoOn = overall < OSD_GAME_FLAG;
    // Byte 18 selects Game at level 2, byte 2 Video at level 2. The other side's level is not
    // touched.
    const uint8_t sideLevel = videoOn ? overall : uint8_t(overall - OSD_GAME_FLAG);
    levels[videoOn ? OSD_MODE_VIDEO : OSD_MODE_GAME] = clampLevel(sideLevel);
    for (int s = 0; s < SCENE_COUNT; ++s) {
        // The stored data lacks the record's two leading bytes, so scene s starts at 4 * s, not 2
        // + 4 * s.
        const uint8_t* entry = &preset.data[4 * s];
        if (s != SCENE_OVERALL) {
            // Scene ids 1..4 map to modes 5..8; the Overall level was handled above.
            levels[OSD_MODE_SKY + s - SCENE_SKY] = clampLevel(entry[0]);
        }
        scenes[s] = Scene{entry[1], entry[2], entry[3]};
    }
}

int CSimDevice::setPreset(const SqeCustomerGroupSetting& record)
{
    if (record.preset >= SDK_PRESET_COUNT || record.control > 1)
        return SIM_ERR_BAD_ARGUMENT;
    Preset& preset = presets[record.preset];
    if (record.control == 1) {
        preset.stored = true;
        // Skips preset and control: 22 - 2 = 20 bytes. Storing changes no live value, even for the
        // active preset; setMode applies it.
        memcpy(preset.data.data(), reinterpret_cast<const uint8_t*>(&record) + 2, preset.data.size());
        return 0;
    }
    // Clears the contents too; deleting an empty preset also succeeds.
    preset = Preset();
    // Deleting the active preset leaves the device on its plain side.
    if (mode == OSD_MODE_CUSTOMIZE1 + record.preset)
        mode = videoOn ? OSD_MODE_VIDEO : OSD_MODE_GAME;
    return 0;
}

int CSimDevice::getPreset(SqeCustomerGroupSetting* record) const
{
    if (record->preset >= SDK_PRESET_COUNT || record->control > 1)
        return SIM_ERR_BAD_ARGUMENT;
    const Preset& preset = presets[record->preset];
    if (record->control == 0) {
        // The answer overwrites the request byte, so a caller reusing the record must set control
        // again.
        record->control = preset.stored ? 1 : 0;
        return 0;
    }
    if (!preset.stored)
        return SIM_ERR_PRESET_EMPTY;
    memcpy(reinterpret_cast<uint8_t*>(record) + 2, preset.data.data(), preset.data.size());
    return 0;
}
