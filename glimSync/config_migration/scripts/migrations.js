// The steps that bring a stored lighting configuration's data up to the newest schema. Each
// step is registered with migration(version, step); a step changes the data in place and
// returns it. Steps run in ascending order, each only on data older than its version.

// Schema 1: masks were once written with upper-case keys, before the mask record had keys of
// its own; they take the lower-case keys (an upper-case value wins over a lower-case one).
migration(1, function (config) {
  var singles = allSingleConfigurations(config);
  for (var s = 0; s < singles.length; s++) {
    var graphics = singles[s].graphics;
    if (!graphics) {
      continue;
    }
    for (var g = 0; g < graphics.length; g++) {
      var masks = allMasksInGraphicConfig(graphics[g]);
      for (var m = 0; m < masks.length; m++) {
        var mask = masks[m];
        if (mask.hasOwnProperty("Opacity")) {
          mask.opacity = mask.Opacity;
          delete mask.Opacity;
        }
        if (mask.hasOwnProperty("Brightness")) {
          mask.brightness = mask.Brightness;
          delete mask.Brightness;
        }
      }
    }
  }
  return config;
});

function isFade(single) {
  return !!single.metadata && single.metadata.effectType === "FADE";
}

// Schema 2: in fade effects the foreground matches the aperture, so its wave stands still.
migration(2, function (config) {
  var singles = allSingleConfigurations(config);
  for (var s = 0; s < singles.length; s++) {
    if (!isFade(singles[s]) || !singles[s].graphics) {
      continue;
    }
    var graphics = singles[s].graphics;
    for (var g = 0; g < graphics.length; g++) {
      if (graphics[g].foreground) {
        graphics[g].foreground.spatialWavelength = 0;
      }
    }
  }
  return config;
});

// Schema 3: the two speaker devices moved from an 800 by 100 coordinate plane to 960 by 120,
// which changed the ids of their zones.
var speakerZoneIds = {
  "210": {
    "59113181089628160": "59113868285706240",
    "59113181083074560": "59113868277841920",
    "59109745115791360": "59109745117102080"
  },
  "247": {
    "69527755227922432": "69528442424000512",
    "69527755221368832": "69528442416136192",
    "69524319254085632": "69524319255396352"
  }
};

migration(3, function (config) {
  var entries = allDeviceSpecificConfigurations(config);
  for (var e = 0; e < entries.length; e++) {
    var table = speakerZoneIds[String(entries[e].deviceId)];
    var zoneIds = entries[e].zoneIds;
    if (!table || !zoneIds) {
      continue;
    }
    for (var z = 0; z < zoneIds.length; z++) {
      if (table.hasOwnProperty(zoneIds[z])) {
        zoneIds[z] = table[zoneIds[z]];
      }
    }
  }
  return config;
});

// Schema 4: fade effects end their aperture sections dark, so colour merging stays even when
// the active layer runs an effect with variable gamma.
migration(4, function (config) {
  var singles = allSingleConfigurations(config);
  for (var s = 0; s < singles.length; s++) {
    if (!isFade(singles[s]) || !singles[s].graphics) {
      continue;
    }
    var graphics = singles[s].graphics;
    for (var g = 0; g < graphics.length; g++) {
      var graphic = graphics[g];
      var sections = graphic.hasAperture && graphic.aperture && graphic.aperture.gradient && graphic.aperture.gradient.sections;
      if (!sections) {
        continue;
      }
      for (var i = 0; i < sections.length; i++) {
        if (sections[i].finalMask) {
          sections[i].finalMask.brightness = 0;
        }
      }
    }
  }
  return config;
});
