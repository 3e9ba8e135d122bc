-- A small catalog the tests reason about release by release, and 600 filler
-- releases (year 1900, country Atlantis) for the batch tests.
INSERT INTO catalog.masters (master_id, main_release_id) VALUES
    (100, 2), (200, 7), (300, 9), (400, 14);

INSERT INTO catalog.master_version_counts (master_id, version_count) VALUES
    (100, 3), (200, 2), (300, 2);

INSERT INTO catalog.releases
    (release_id, master_id, title, artists_sort, year, released, country, thumb, images_json, uri,
     have, want, num_for_sale, lowest_price, community_json) VALUES
    (1, 100, 'Blue Lines', 'Massive Attack', 1991, '1991-04-08', 'UK', 'https://i.discogs.test/1-150.jpg',
     '[{"uri150": "https://i.discogs.test/1-150.jpg", "uri": "https://i.discogs.test/1.jpg"}]',
     'https://www.discogs.com/release/1', 500, 800, 10, 12.50, '{"rating": {"average": 4.5, "count": 100}}'),
    (2, 100, 'Blue Lines', 'Massive Attack', 1991, '1991', 'US', NULL,
     '[{"uri150": "https://i.discogs.test/2-150.jpg", "uri": "https://i.discogs.test/2.jpg"}]',
     'https://www.discogs.com/release/2', 300, 100, 0, NULL, '{"rating": {"average": 4.2}}'),
    (3, 100, 'Blue Lines', 'Massive Attack', 1998, '1998', 'UK', 'https://i.discogs.test/3.jpg', NULL,
     'https://www.discogs.com/release/3', 50, 60, 3, 25.00, NULL),
    (4, NULL, 'Ruido', 'Los Punkos', 0, '1998-05-01', 'Spain', 'https://i.discogs.test/4.jpg', NULL,
     'https://www.discogs.com/release/4', 10, 20, 1, 5.00, NULL),
    (5, NULL, 'Untitled', NULL, NULL, 'Unknown', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL),
    (6, 200, 'Tracks', 'Various', 2005, '2005', 'Germany', 'https://i.discogs.test/6.jpg', NULL,
     'https://www.discogs.com/release/6', 5, 40, 2, 8.00, NULL),
    (7, 200, 'Phylyps Trak', 'Basic Channel', 2003, '2003', 'Germany', 'https://i.discogs.test/7.jpg', NULL,
     'https://www.discogs.com/release/7', 900, 1200, 0, NULL, NULL),
    (8, NULL, 'Live', 'Jazz Combo', 2010, '2010', 'France', 'https://i.discogs.test/8.jpg', NULL,
     'https://www.discogs.com/release/8', 1, 2, 5, 3.00, NULL),
    (9, 300, 'Kyoto', 'Trio', 2015, '2015', 'Japan', '',
     '[{"uri150": "https://i.discogs.test/spacer.gif", "uri": "https://i.discogs.test/9.jpg"}]',
     'https://www.discogs.com/release/9', 70, 30, 4, 30.00, NULL),
    (10, 300, 'Kyoto', 'Trio', 2016, '2016', 'Japan', NULL, NULL,
     'https://www.discogs.com/release/10', 7, 3, 0, NULL, NULL),
    (11, NULL, 'Bop', 'Quartet', 1949, '1949', 'UK', 'https://i.discogs.test/11.jpg', NULL,
     'https://www.discogs.com/release/11', 20, 20, 1, 40.00, NULL),
    (12, NULL, 'It''s "quoted"', 'O''Brien', 2000, '2000', 'Côte d''Ivoire', NULL, NULL,
     'https://www.discogs.com/release/12', 3, NULL, 1, 99.99, NULL),
    (13, NULL, 'Deep', 'Housemaster', 2020, '2020', 'UK', 'https://i.discogs.test/placeholder.png', NULL,
     'https://www.discogs.com/release/13', 5, 1000, 0, NULL, NULL),
    (14, 400, 'Nervous', 'The Band', 1985, '1985', 'US', 'https://i.discogs.test/14.jpg', NULL,
     'https://www.discogs.com/release/14', 150, 90, 12, 15.00, NULL);

INSERT INTO catalog.release_genres (release_id, genre) VALUES
    (1, 'Electronic'), (2, 'Electronic'), (3, 'Electronic'), (4, 'Rock'), (6, 'Electronic'), (7, 'Electronic'),
    (8, 'Jazz'), (8, 'Rock'), (9, 'Jazz'), (10, 'Jazz'), (11, 'Jazz'), (12, 'Rock ''n'' Roll'),
    (13, 'Electronic'), (14, 'Rock');

INSERT INTO catalog.release_styles (release_id, style) VALUES
    (1, 'Trip Hop'), (1, 'Downtempo'), (2, 'Trip Hop'), (3, 'Trip Hop'), (4, 'Punk'), (6, 'Techno'),
    (7, 'Techno'), (7, 'Minimal'), (8, 'Fusion'), (9, 'Fusion'), (10, 'Fusion'), (11, 'Bebop'),
    (12, 'back\slash'), (13, 'House'), (14, 'Punk'), (14, 'Hardcore');

INSERT INTO catalog.release_formats (release_id, format_name, format_text, qty) VALUES
    (1, 'Vinyl', NULL, 1), (2, 'CD', NULL, 1), (3, 'Vinyl', NULL, 2), (4, 'Vinyl', NULL, 1),
    (6, 'Vinyl', 'White Label', 1), (7, 'Vinyl', NULL, 1), (8, 'CD', NULL, 1), (9, 'Vinyl', NULL, 1),
    (10, 'Cassette', NULL, 1), (11, 'Shellac', NULL, 1), (12, 'Vinyl', NULL, 1), (13, 'File', NULL, 1),
    (14, 'Vinyl', NULL, 1);

INSERT INTO catalog.release_format_descriptions (release_id, description) VALUES
    (1, 'LP'), (1, 'Album'), (2, 'Album'), (3, 'LP'), (3, 'Reissue'), (4, '7"'), (6, '12"'), (7, '12"'),
    (7, '33 ⅓ RPM'), (8, 'Compilation'), (9, 'LP'), (11, '10"'), (13, 'MP3'), (14, 'LP');

INSERT INTO catalog.release_labels (release_id, label_name, catno) VALUES
    (1, 'Wild Bunch', 'WBRLP 1'), (2, 'Virgin', 'CDV 1'), (3, 'Wild Bunch', 'WBRLP 1R'), (4, 'Discos Ruido', 'R1'),
    (6, 'Not On Label (Various)', 'none'), (7, 'Tresor', 'T 1'), (8, 'not on label', 'none'),
    (9, 'Blue Kyoto', 'BK 1'), (10, 'Blue Kyoto', 'BK 1C'), (12, 'Label ''Q''', 'Q1'), (13, 'Deep', 'D1'),
    (14, 'Nervous Records', 'NR 1'), (14, 'Distribution on not on label', 'x');

INSERT INTO catalog.release_artists (release_id, artist_name) VALUES
    (1, 'Massive Attack'), (2, 'Massive Attack'), (3, 'Massive Attack'), (6, 'Various'),
    (8, 'Jazz Combo'), (8, 'Various'), (14, 'The Band');

INSERT INTO catalog.release_videos (release_id, uri) VALUES
    (1, 'https://www.youtube.com/watch?v=1'), (3, 'https://www.youtube.com/watch?v=3'),
    (7, 'https://www.youtube.com/watch?v=7'), (13, 'https://www.youtube.com/watch?v=13');

INSERT INTO catalog.new_releases (release_id) VALUES (8), (13);

-- Filler: ids 10001 to 10600, "have" cycling 0 to 11 (50 releases each).
INSERT INTO catalog.releases (release_id, master_id, title, artists_sort, year, released, country, have, want)
SELECT 10000 + n, NULL, 'Filler ' || n, 'Filler', 1900, '1900', 'Atlantis', (n - 1) % 12, 0
FROM generate_series(1, 600) AS n;

ANALYZE;
