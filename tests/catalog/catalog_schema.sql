-- The catalog schema the searches read: Discogs releases with their masters,
-- artists, labels, formats, format descriptions, videos, genres, styles,
-- master version counts and new releases.
CREATE SCHEMA IF NOT EXISTS catalog;

CREATE TABLE catalog.releases (
    release_id     bigint PRIMARY KEY,
    master_id      bigint,
    title          text NOT NULL,
    artists_sort   text,
    year           integer,
    released       text,
    country        text,
    thumb          text,
    images_json    jsonb,
    uri            text,
    have           integer,
    want           integer,
    num_for_sale   integer,
    lowest_price   numeric(12, 2),
    community_json jsonb
);

CREATE TABLE catalog.masters (
    master_id       bigint PRIMARY KEY,
    main_release_id bigint
);

CREATE TABLE catalog.master_version_counts (
    master_id     bigint PRIMARY KEY,
    version_count integer NOT NULL
);

CREATE TABLE catalog.release_videos (
    release_id bigint NOT NULL,
    uri        text NOT NULL
);

CREATE TABLE catalog.release_genres (
    release_id bigint NOT NULL,
    genre      text NOT NULL
);

CREATE TABLE catalog.release_styles (
    release_id bigint NOT NULL,
    style      text NOT NULL
);

CREATE TABLE catalog.release_formats (
    release_id  bigint NOT NULL,
    format_name text NOT NULL,
    format_text text,
    qty         integer
);

CREATE TABLE catalog.release_format_descriptions (
    release_id  bigint NOT NULL,
    description text NOT NULL
);

CREATE TABLE catalog.release_labels (
    release_id bigint NOT NULL,
    label_name text NOT NULL,
    catno      text
);

CREATE TABLE catalog.release_artists (
    release_id  bigint NOT NULL,
    artist_name text NOT NULL
);

CREATE TABLE catalog.new_releases (
    release_id bigint PRIMARY KEY
);

-- Every child table is read by release.
CREATE INDEX release_videos_release ON catalog.release_videos (release_id);
CREATE INDEX release_genres_release ON catalog.release_genres (release_id);
CREATE INDEX release_styles_release ON catalog.release_styles (release_id);
CREATE INDEX release_formats_release ON catalog.release_formats (release_id);
CREATE INDEX release_format_descriptions_release ON catalog.release_format_descriptions (release_id);
CREATE INDEX release_labels_release ON catalog.release_labels (release_id);
CREATE INDEX release_artists_release ON catalog.release_artists (release_id);
CREATE INDEX releases_master ON catalog.releases (master_id);
