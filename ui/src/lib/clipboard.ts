// Writing text to the clipboard from a click whose text arrives later (a command's
// reply): a clipboard item that waits for the text keeps the click's permission to
// write, where writing the text once it has arrived would be refused.
export async function writeClipboardText(text: Promise<string>, clipboard: Clipboard | undefined = globalThis.navigator?.clipboard): Promise<void> {
	if (!clipboard) throw new Error('the clipboard cannot be reached from this page');
	if (typeof ClipboardItem === 'undefined' || !clipboard.write) return clipboard.writeText(await text);
	const item = new ClipboardItem({ 'text/plain': text.then((t) => new Blob([t], { type: 'text/plain' })) });
	// When the text itself failed, that failure is the one to report.
	await clipboard.write([item]).catch(async (e) => {
		await text;
		throw e;
	});
}
