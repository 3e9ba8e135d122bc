/**
 * Native texts the pages react to by their wording. Each is also a constant
 * of the native code, named beside it here; a test reads both sides, so a
 * change on one side alone fails it.
 */
export const nativeTexts = {
  /**
   * The remote hybrid run's notice that the account token expired; the page
   * pushes a renewed one (kSessionRenewalNotice, src/catalog/remote_hybrid_search.cpp).
   */
  sessionRenewal: "Renovando la sesion sin detener la busqueda...",
  /**
   * The start of the seller run's failure for a seller Discogs does not know,
   * followed by the name in quotes (kSellerNotFound, src/sellers/seller_inventory_search.cpp).
   */
  sellerNotFound: "No se encontro ningun vendedor con el nombre ",
} as const;
