-- Indexes a real catalog carries beyond the keys (see the README).
\set ON_ERROR_STOP on
-- The year expression of the search statement, so year ranges are an index range.
CREATE INDEX releases_year_expr ON catalog.releases ((CASE WHEN year IS NOT NULL AND year <> 0 THEN year
  WHEN COALESCE(released, '') ~ '^[0-9]{4}' THEN SUBSTRING(released FROM 1 FOR 4)::integer ELSE NULL END));
CREATE INDEX releases_country_lower ON catalog.releases ((LOWER(COALESCE(country, ''))));
-- Genre, style and format look-ups by value lead to the releases that carry them.
CREATE INDEX release_genres_lower ON catalog.release_genres ((LOWER(genre)), release_id);
CREATE INDEX release_styles_lower ON catalog.release_styles ((LOWER(style)), release_id);
CREATE INDEX release_formats_lower ON catalog.release_formats ((LOWER(format_name)), release_id);
CREATE INDEX release_format_descriptions_lower ON catalog.release_format_descriptions ((LOWER(description)), release_id);
CREATE INDEX release_labels_lower ON catalog.release_labels ((LOWER(label_name)) text_pattern_ops, release_id);
VACUUM ANALYZE;
