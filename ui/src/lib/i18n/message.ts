// A text the page shows for a while (the status line, the warning above the grid, the
// alert of a failed action), kept as what it is made of: a catalogue key with its
// parameters, or a text that came as it is (a back end's error). It is put into words
// each time it is drawn, so it follows the language the page has then.
import type { Lookup, MessageParams } from './catalogue';
import { errorText } from './format';

export type Message = ({ key: string; params?: MessageParams } | { text: string }) & {
	// A second message shown right after this one.
	then?: Message;
};

export function messageText(t: Lookup, m: Message): string {
	const own = 'key' in m ? t(m.key, m.params) : m.text;
	return own + (m.then ? messageText(t, m.then) : '');
}

// A failed call: the catalogue's sentence for it, which names the error.
export function failedMessage(key: string, e: unknown): Message {
	return { key, params: { error: errorText(e) } };
}
