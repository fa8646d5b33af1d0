// The shape of the page's message tables: one row per key, English text first.
export type MessageRows = Readonly<Record<string, readonly [en: string, ja: string]>>;
