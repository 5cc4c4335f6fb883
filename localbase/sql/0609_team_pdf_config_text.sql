-- The recce plan settings are kept as the JSON text the program wrote: a jsonb value orders its
-- keys by length and name and drops the ".0" of whole reals, and the settings' text keeps the
-- keys in their fixed order and reals written as reals (22.0). Rows written before keep their
-- content as jsonb's text of it, which reads back the same.
alter table public.team_pdf_config alter column config type text using config::text;
