// Extra column header lines that several clients share.
#include "log.h"

BOOL LOG_wavelength_header(void *pdhdr, size_t n, LOG_record_var_defn *var, SFMT_buffer *bf)
{
    if (n != 0)
        return FALSE;
    SFMT_printf(bf, "!var;%s;Wavelength;0,%s", var->hdrname, (const char *)pdhdr);
    return TRUE;
}
