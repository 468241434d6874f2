-- The clip database as the installation ships it. The clip service never creates or alters a
-- table; columns the clip insert leaves out have defaults that read back (empty text, 0, a JSON
-- list).
CREATE TABLE reelmark_clips (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT '',
  clip_start_point REAL NOT NULL DEFAULT 0,
  clip_end_point REAL NOT NULL DEFAULT 0,
  trigger_type TEXT NOT NULL DEFAULT '',
  trigger_name TEXT NOT NULL DEFAULT '',
  is_manually_trimmed INTEGER NOT NULL DEFAULT 0,
  framerate INTEGER NOT NULL DEFAULT 0,
  audio_bitrate INTEGER NOT NULL DEFAULT 0,
  audio_samplerate INTEGER NOT NULL DEFAULT 0,
  video_bitrate INTEGER NOT NULL DEFAULT 0,
  resolution_height INTEGER NOT NULL DEFAULT 0,
  resolution_width INTEGER NOT NULL DEFAULT 0,
  recording_timestamp TEXT NOT NULL DEFAULT '',
  last_edit_timestamp TEXT NOT NULL DEFAULT '',
  trimmed_clip_path TEXT NOT NULL DEFAULT '',
  library_game_unique_id TEXT NOT NULL DEFAULT '',
  last_game_name TEXT NOT NULL DEFAULT '',
  keyframes TEXT NOT NULL DEFAULT '[]',
  full_length REAL NOT NULL DEFAULT 0,
  filesize INTEGER NOT NULL DEFAULT 0,
  trimmed_filesize INTEGER NOT NULL DEFAULT 0,
  thumbnail_path TEXT NOT NULL DEFAULT '',
  vyrel_events TEXT NOT NULL DEFAULT '[]',
  is_processing INTEGER NOT NULL DEFAULT 0,
  is_deleted INTEGER NOT NULL DEFAULT 0,
  tags TEXT NOT NULL DEFAULT '[]',
  effects TEXT NOT NULL DEFAULT '[]',
  last_view_timestamp TEXT NOT NULL DEFAULT '',
  effects_schema_version INTEGER NOT NULL DEFAULT 1,
  file_resolution_height INTEGER NOT NULL DEFAULT 0,
  file_resolution_width INTEGER NOT NULL DEFAULT 0,
  audio_tracks_props TEXT NOT NULL DEFAULT '[]',
  audio_drop REAL NOT NULL DEFAULT 0,
  video_drop REAL NOT NULL DEFAULT 0,
  session_id TEXT NOT NULL DEFAULT '',
  last_user_edit_timestamp TEXT NOT NULL DEFAULT '',
  rsdk_version TEXT NOT NULL DEFAULT '',
  capture_mode TEXT NOT NULL DEFAULT '',
  video_audio_last_ts_diff REAL NOT NULL DEFAULT 0,
  duplicated_frames_count INTEGER NOT NULL DEFAULT 0,
  crop_format TEXT NOT NULL DEFAULT '',
  crop_top_left TEXT NOT NULL DEFAULT ''
);

CREATE TABLE reelmark_games (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL DEFAULT '',
  path TEXT NOT NULL DEFAULT '',
  launcher_executables TEXT NOT NULL DEFAULT 'null',
  library_path TEXT NOT NULL DEFAULT '',
  library_game_unique_id TEXT NOT NULL DEFAULT '',
  storefront_id INTEGER NOT NULL DEFAULT 0,
  capture_enabled INTEGER NOT NULL DEFAULT 1,
  is_installed INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE reelmark_shared_clips (
  clip_id TEXT NOT NULL,
  upload_service TEXT NOT NULL,
  url TEXT NOT NULL DEFAULT '',
  url_copied INTEGER NOT NULL DEFAULT 0,
  timestamp TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (clip_id, upload_service)
);

CREATE TABLE content_view_history (
  name TEXT PRIMARY KEY NOT NULL,
  last_seen_timestamp TEXT NOT NULL DEFAULT ''
);

CREATE TABLE reelmark_vyrel_game_names (
  vyrel_game_name TEXT NOT NULL,
  library_id TEXT NOT NULL
);
INSERT INTO reelmark_vyrel_game_names (vyrel_game_name, library_id) VALUES ('CSGO', '1_730'), ('DOTA2', '1_570');

CREATE TABLE reelmark_disabled_game_recording_mode (
  library_id TEXT NOT NULL,
  recording_mode_id INTEGER NOT NULL
);

CREATE TABLE reelmark_settings (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL DEFAULT ''
);
