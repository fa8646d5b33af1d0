// The page's message catalogue: one flat table per locale, and the lookup that turns
// a key and named parameters into the text of a locale (placeholders and plural forms:
// message-format.ts).
import { formatMessage, placeholderKinds, type MessageParams } from './message-format';
import type { MessageRows } from './messages/rows';
import { shellPageRows } from './messages/shell-page';
import { optionsViewerRows } from './messages/options-viewer';
import { viewsARows } from './messages/views-a';
import { viewsBRows } from './messages/views-b';

export type Locale = 'ja' | 'en';
export const LOCALES: readonly Locale[] = ['ja', 'en'];
export const DEFAULT_LOCALE: Locale = 'ja';

export type { MessageParams };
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

// Fills the placeholders of a text; the locale picks plural forms and digit grouping.
export { formatMessage as fillPlaceholders };

// The names of the placeholders of a text, in order of first appearance.
export function placeholderNames(text: string): string[] {
	return [...placeholderKinds(text).keys()];
}

// A key the table lacks yields the key itself, with no parameters applied.
export function lookup(table: MessageTable, key: string, params: MessageParams | undefined, locale: Locale): string {
	if (!Object.prototype.hasOwnProperty.call(table, key)) return key;
	return formatMessage(table[key], params, locale);
}
