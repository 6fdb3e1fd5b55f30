-- The delivered database key_tool.db. The program reads every row by column
-- position, so the column order below is part of the file format; it never
-- creates, alters or drops a table or an index itself.

-- ID settings: which IDs exist and how they take part in a burn.
-- AUTOINCREMENT keeps a deleted id from ever coming back, so an id still held
-- by a page never selects a newer setting.
CREATE TABLE T_KEY_SETTING (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    key_name   TEXT,
    key_type   INTEGER NOT NULL DEFAULT 1,  -- 1 user ID, 2 eFuse ID
    is_unique  INTEGER NOT NULL DEFAULT 1,  -- 1: a value may be burned only once
    is_used    INTEGER NOT NULL DEFAULT 0,  -- 1: takes part in every burn
    is_default INTEGER NOT NULL DEFAULT 0   -- 1: never renamed, never deleted
);

-- Burn records: one row per value written into a chip. burn_time is the
-- unsigned 32-bit count of seconds since 1970-01-01 00:00:00 UTC.
CREATE TABLE T_BURN_RECORD (
    id        INTEGER PRIMARY KEY AUTOINCREMENT,
    chip_id   TEXT,
    key_name  TEXT,
    key_value TEXT,
    burn_time INTEGER NOT NULL DEFAULT 0
);

-- Uniqueness check of imported values: key_name = ? AND key_value = ?. It
-- also narrows the records page's listing for one ID name. The text search
-- (LIKE '%...%') scans the table whatever the index; an index on burn_time
-- was measured slower there than the scan and its small sort.
CREATE INDEX IDX_BURN_RECORD_KEY_VALUE ON T_BURN_RECORD (key_name, key_value);

-- The default ID: a user ID whose values are unique, used in every burn.
INSERT INTO T_KEY_SETTING (key_name, key_type, is_unique, is_used, is_default)
VALUES ('sn', 1, 1, 1, 1);
