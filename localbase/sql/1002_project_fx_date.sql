-- The day a project's exchange rate was set, as yyyy-mm-dd text.
alter table public.projects add column if not exists fx_datum text;
