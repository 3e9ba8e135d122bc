-- Fills the catalog schema (tests/catalog/catalog_schema.sql) with 1,000,000
-- releases whose shape follows a real Discogs dump: years peaking in the
-- 1990s, a few countries holding most releases, one to three genres and
-- styles each, vinyl and CD first, have/want and prices with long tails,
-- 60% of releases under a master (popular masters with many versions),
-- videos for about a third. Deterministic for one server version.
-- `psql -v releases=N` makes N releases instead (masters in proportion).
\set ON_ERROR_STOP on
\if :{?releases}
\else
  \set releases 1000000
\endif
SET max_parallel_workers_per_gather = 0;
SELECT setseed(0.42);

CREATE TEMP TABLE picks AS SELECT ARRAY[
  'US','UK','Germany','France','Japan','Italy','Netherlands','Europe','Canada','Spain','Sweden','Belgium',
  'Australia','Brazil','Russia','Poland','Greece','Mexico','Argentina','Finland','Denmark','Norway','Switzerland',
  'Austria','Portugal','Yugoslavia','Jamaica','Turkey','South Africa','Czech Republic','USSR','India','Israel',
  'New Zealand','Hungary','Ireland','Colombia','Venezuela','Chile','Peru'] AS countries, ARRAY[
  'Electronic','Rock','Pop','Funk / Soul','Jazz','Hip Hop','Folk, World, & Country','Classical','Reggae','Latin',
  'Stage & Screen','Blues','Non-Music','Children''s','Brass & Military'] AS genres, ARRAY[
  'House','Techno','Pop Rock','Experimental','Ambient','Synth-pop','Punk','Disco','Alternative Rock','Soul',
  'Indie Rock','Hard Rock','Deep House','Trance','Downtempo','Folk','Ballad','Tech House','Minimal','Electro',
  'Hip Hop','Rock & Roll','Country','Heavy Metal','Funk','Noise','Drum n Bass','Soundtrack','Classic Rock',
  'Chanson','Schlager','Breakbeat','Psychedelic Rock','Progressive House','Euro House','Vocal','Jazz-Funk',
  'Contemporary Jazz','Hardcore','Acid Jazz','Hard Bop','Free Jazz','Dub','Roots Reggae','Trip Hop','Industrial',
  'Black Metal','Death Metal','Garage Rock','New Wave','Post-Punk','Shoegaze','Dubstep','Grime','Bossa Nova',
  'Samba','Salsa','Cumbia','Afrobeat','Highlife','Gospel','Rhythm & Blues','Modern Classical','Baroque',
  'Romantic','Opera','Musical','Spoken Word','Field Recording','Nursery Rhymes','Marches'] AS styles, ARRAY[
  'Vinyl','Vinyl','Vinyl','Vinyl','Vinyl','CD','CD','CD','Cassette','File','CDr','Box Set'] AS formats, ARRAY[
  'LP','Album','12"','7"','Single','EP','Compilation','Reissue','33 ⅓ RPM','45 RPM','Stereo','Promo','Limited Edition',
  'Remastered','Mini-Album','Maxi-Single','Mono','Test Pressing'] AS descriptions;

-- A skewed pick from an array: power(random(), k) > 1 favours the first entries.
CREATE FUNCTION pg_temp.pick(choices text[], k float8) RETURNS text VOLATILE LANGUAGE sql AS
  $$ SELECT choices[1 + floor(power(random(), k) * array_length(choices, 1))::int] $$;

INSERT INTO catalog.releases
  (release_id, master_id, title, artists_sort, year, released, country, thumb, images_json, uri,
   have, want, num_for_sale, lowest_price, community_json)
SELECT n,
       CASE WHEN u_master < 0.6 THEN 1 + floor(power(random(), 2) * (:releases * 3 / 10))::bigint END,
       'Release ' || n,
       CASE WHEN u_artist < 0.04 THEN 'Various' WHEN u_artist < 0.05 THEN NULL
            ELSE 'Artist ' || (1 + floor(power(random(), 1.5) * 400000)::int) END,
       CASE WHEN u_year < 0.03 THEN 0 WHEN u_year < 0.05 THEN NULL ELSE y END,
       CASE WHEN u_year < 0.03 THEN y || '-0' || (1 + floor(random() * 9)::int) || '-15'
            WHEN u_year < 0.05 THEN 'Unknown' ELSE y::text END,
       CASE WHEN random() >= 0.01 THEN pg_temp.pick(picks.countries, 2.5) END,
       CASE WHEN u_thumb < 0.90 THEN 'https://i.discogs.test/r/' || n || '-150.jpg' WHEN u_thumb < 0.95 THEN '' END,
       CASE WHEN u_thumb < 0.85 OR (u_thumb >= 0.90 AND u_thumb < 0.95)
            THEN jsonb_build_array(jsonb_build_object('uri150', 'https://i.discogs.test/r/' || n || '-150.jpg',
                                                      'uri', 'https://i.discogs.test/r/' || n || '.jpg')) END,
       'https://www.discogs.com/release/' || n,
       floor(exp(random() * 8))::int - 1,
       floor(exp(random() * 8.5))::int - 1,
       CASE WHEN u_sale < 0.4 THEN 0 ELSE floor(exp(random() * 4))::int END,
       CASE WHEN u_sale >= 0.4 THEN round((1 + exp(random() * 5))::numeric, 2) END,
       CASE WHEN random() < 0.7 THEN jsonb_build_object('rating',
            jsonb_build_object('average', round((1 + random() * 4)::numeric, 2), 'count', floor(random() * 200)::int)) END
FROM (
  SELECT n, random() AS u_master, random() AS u_artist, random() AS u_year, random() AS u_thumb,
         random() AS u_sale, 1950 + floor((random() + random() + random()) / 3 * 76)::int AS y
  FROM generate_series(1, :releases) AS n
) AS draws CROSS JOIN picks;

-- One to three genres and styles, zero to three format descriptions: each
-- release draws its own count, then that many skewed picks.
INSERT INTO catalog.release_genres (release_id, genre)
SELECT DISTINCT n, pg_temp.pick(picks.genres, 1.8)
FROM generate_series(1, :releases) AS n CROSS JOIN picks
CROSS JOIN LATERAL generate_series(1, 1 + floor(power(random(), 2) * 3)::int + 0 * n);

INSERT INTO catalog.release_styles (release_id, style)
SELECT DISTINCT n, pg_temp.pick(picks.styles, 2)
FROM generate_series(1, :releases) AS n CROSS JOIN picks
CROSS JOIN LATERAL generate_series(1, 1 + floor(power(random(), 1.5) * 3)::int + 0 * n);

INSERT INTO catalog.release_formats (release_id, format_name, format_text, qty)
SELECT n, pg_temp.pick(picks.formats, 1),
       CASE WHEN u < 0.02 THEN 'White Label' WHEN u < 0.03 THEN 'Test Pressing' WHEN u < 0.08 THEN '180g' END,
       CASE WHEN random() < 0.9 THEN 1 ELSE 2 END
FROM (SELECT n, random() AS u FROM generate_series(1, :releases) AS n) AS r CROSS JOIN picks;

INSERT INTO catalog.release_format_descriptions (release_id, description)
SELECT DISTINCT n, pg_temp.pick(picks.descriptions, 1.7)
FROM generate_series(1, :releases) AS n CROSS JOIN picks
CROSS JOIN LATERAL generate_series(1, floor(random() * 4)::int + 0 * n);

INSERT INTO catalog.release_labels (release_id, label_name, catno)
SELECT n,
       CASE WHEN random() < 0.03 + 0 * j THEN 'Not On Label (Self-released)'
            ELSE 'Label ' || (1 + floor(power(random(), 2) * 80000)::int) END,
       'CAT-' || n || '-' || j
FROM generate_series(1, :releases) AS n
CROSS JOIN LATERAL generate_series(1, CASE WHEN random() < 0.8 THEN 1 ELSE 2 END + 0 * n) AS j;

INSERT INTO catalog.release_artists (release_id, artist_name)
SELECT release_id, COALESCE(artists_sort, 'Unknown Artist') FROM catalog.releases;
INSERT INTO catalog.release_artists (release_id, artist_name)
SELECT n, 'Featured ' || n % 50000 FROM generate_series(1, :releases) AS n WHERE random() < 0.25;

INSERT INTO catalog.release_videos (release_id, uri)
SELECT n, 'https://www.youtube.com/watch?v=' || n || '-' || j
FROM (SELECT n FROM generate_series(1, :releases) AS n WHERE random() < 0.35) AS r
CROSS JOIN LATERAL generate_series(1, 1 + floor(power(random(), 3) * 3)::int + 0 * n) AS j;

-- A master's main release is usually its first version, its second when it has many.
INSERT INTO catalog.masters (master_id, main_release_id)
SELECT master_id, (array_agg(release_id ORDER BY release_id))[CASE WHEN count(*) > 2 THEN 2 ELSE 1 END]
FROM catalog.releases WHERE master_id IS NOT NULL GROUP BY master_id;

INSERT INTO catalog.master_version_counts (master_id, version_count)
SELECT master_id, count(*) FROM catalog.releases WHERE master_id IS NOT NULL GROUP BY master_id;

INSERT INTO catalog.new_releases (release_id)
SELECT release_id FROM catalog.releases WHERE year >= 2020 AND random() < 0.5;
