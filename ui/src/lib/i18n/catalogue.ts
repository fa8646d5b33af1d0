// The page's message catalogue: one flat table per locale, and the lookup that turns
// a key and named parameters into the text of a locale.
import type { MessageRows } from './messages/rows';
import { shellPageRows } from './messages/shell-page';
import { optionsViewerRows } from './messages/options-viewer';
import { viewsARows } from './messages/views-a';
import { viewsBRows } from './messages/views-b';

export type Locale = 'ja' | 'en';
export const LOCALES: readonly Locale[] = ['ja', 'en'];
export const DEFAULT_LOCALE: Locale = 'ja';

export type MessageParams = Readonly<Record<string, string | number>>;
export type MessageTable = Readonly<Record<string, string>>;
export type Lookup = (key: string, params?: MessageParams) => string;

export function isLocale(code: unknown): code is Locale {
	return code === 'ja' || code === 'en';
}

// The main page, its menus, options and viewer; then the other views. Both halves
// are merged into one table per locale; a key in both would take the second's text.
export const FIRST_ROWS: MessageRows = { ...shellPageRows, ...optionsViewerRows };
export const SECOND_ROWS: MessageRows = { ...viewsARows, ...viewsBRows };

function tableOf(rows: MessageRows, locale: Locale): Record<string, string> {
	const column = locale === 'en' ? 0 : 1;
	const table: Record<string, string> = Object.create(null);
	for (const [key, texts] of Object.entries(rows)) table[key] = texts[column];
	return table;
}

function assemble(locale: Locale): MessageTable {
	return Object.freeze({ ...tableOf(FIRST_ROWS, locale), ...tableOf(SECOND_ROWS, locale) });
}

export const CATALOGUE: Readonly<Record<Locale, MessageTable>> = Object.freeze({
	ja: assemble('ja'),
	en: assemble('en')
});

const PLACEHOLDER = /\{([A-Za-z][A-Za-z0-9_]*)\}/g;

// Fills every "{name}" whose name is an own entry of `params`, in one pass: inserted
// values are not scanned again. Without a parameter record the text stays as it is.
export function fillPlaceholders(text: string, params?: MessageParams): string {
	if (!params) return text;
	return text.replace(PLACEHOLDER, (whole, name: string) =>
		Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole
	);
}

// The names of the placeholders of a text, in order of first appearance.
export function placeholderNames(text: string): string[] {
	const names: string[] = [];
	for (const m of text.matchAll(PLACEHOLDER)) if (!names.includes(m[1])) names.push(m[1]);
	return names;
}

// A key the table lacks yields the key itself, with no parameters applied.
export function lookup(table: MessageTable, key: string, params?: MessageParams): string {
	if (!Object.prototype.hasOwnProperty.call(table, key)) return key;
	return fillPlaceholders(table[key], params);
}
