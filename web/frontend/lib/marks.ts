/** Release marks and the key that ties the forms of one release's address together. */

const releaseKeyPattern = /\/(release|master)\/(\d+)(?=$|[-/?#])/i;

/** "discogs:release:N" or "discogs:master:N" for a Discogs address or path, else "". */
export function releaseKey(uri: string): string {
  const match = releaseKeyPattern.exec(uri);
  return match ? `discogs:${match[1].toLowerCase()}:${match[2]}` : "";
}
