// Helpers for the lighting configuration migrations: ways of reaching every part of a
// configuration's data (base, idle, idleTimeMs, reactive) that a step may need to change.

// The single configurations of one layer: the global entry, then the entry of each device
// type, of each per-key entry and of each device entry.
function allSingleConfigurationsOfConfigurationGroup(group) {
  var result = [];
  if (!group) {
    return result;
  }
  if (group.globalConfig) {
    result.push(group.globalConfig);
  }
  var lists = [group.deviceTypeConfigs, group.perKeyConfigs, group.deviceConfigs];
  for (var l = 0; l < lists.length; l++) {
    var entries = lists[l];
    if (!entries) {
      continue;
    }
    for (var i = 0; i < entries.length; i++) {
      if (entries[i] && entries[i].config) {
        result.push(entries[i].config);
      }
    }
  }
  return result;
}

function allBaseSingleConfigurationEntries(config) {
  return config.base ? allSingleConfigurationsOfConfigurationGroup(config.base) : [];
}

function allIdleSingleConfigurationEntries(config) {
  return config.idle ? allSingleConfigurationsOfConfigurationGroup(config.idle) : [];
}

function allReactiveSingleConfigurationEntries(config) {
  return config.reactive ? allSingleConfigurationsOfConfigurationGroup(config.reactive) : [];
}

// Every single configuration of every layer: base, then idle, then reactive.
function allSingleConfigurations(config) {
  return allBaseSingleConfigurationEntries(config)
    .concat(allIdleSingleConfigurationEntries(config))
    .concat(allReactiveSingleConfigurationEntries(config));
}

// The masks of a graphic's aperture: the initial mask, then each section's final mask.
function allMasksInGraphicConfig(graphic) {
  var result = [];
  var gradient = graphic && graphic.aperture && graphic.aperture.gradient;
  if (!gradient) {
    return result;
  }
  if (gradient.initialMask) {
    result.push(gradient.initialMask);
  }
  var sections = gradient.sections;
  if (sections) {
    for (var i = 0; i < sections.length; i++) {
      if (sections[i] && sections[i].finalMask) {
        result.push(sections[i].finalMask);
      }
    }
  }
  return result;
}

// The device entries (whole entries) of one layer.
function allDeviceSpecificConfigurationsOfConfigurationGroup(group) {
  return group && group.deviceConfigs ? group.deviceConfigs : [];
}

// The device entries of base, idle and reactive, in that order.
function allDeviceSpecificConfigurations(config) {
  return allDeviceSpecificConfigurationsOfConfigurationGroup(config.base)
    .concat(allDeviceSpecificConfigurationsOfConfigurationGroup(config.idle))
    .concat(allDeviceSpecificConfigurationsOfConfigurationGroup(config.reactive));
}
